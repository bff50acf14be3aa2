# The main job: import the Toolbox example that comes with corvane and show
# it as aligned interlinear records, with how each record was aligned.
library(corvane)
path <- system.file("extdata", "demo-text.txt", package = "corvane")
corpus <- read_toolbox(path, toolbox_format(types = c(mb = "force")))
print(corpus, n = 6)
cat("\nParse log:\n")
log <- parse_log(corpus)
print(log[, c("record", "id", "status", "skip_invisibles", "use_bytes", "line")], row.names = FALSE)
cat("\nWhy record", log$id[log$status == "failure"], "failed:\n")
cat(log$message[log$status == "failure"])

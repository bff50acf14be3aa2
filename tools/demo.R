# The main job on a bundled example.
library(corvane)
words <- c("kitap", "e\u0301te\u0301", "\u00e9t\u00e9", "\u0915\u093e\u0930")
cat("Display length of glossed words, combining marks skipped:\n")
print(data.frame(word = words,
                 code_points = .Call(corvane:::C_char_len, words, TRUE, FALSE),
                 bytes = .Call(corvane:::C_char_len, words, FALSE, TRUE)))

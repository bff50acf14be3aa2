#' corvane: fast native tools for interlinear glossed text
#'
#' corvane reads Toolbox standard-format files into interlinear corpora
#' ([read_toolbox()]), shows them as aligned interlinear records
#' ([print.language.corpus()]), reports for every record how it was aligned or
#' why it could not be ([parse_log()]) and joins corpora ([combine_corpus()]).
#' Its native core also parses a small query language ([parse_query()]),
#' matches token patterns given as automata ([match_nfa()]) and offers fast
#' helpers on the vectors that describe a corpus ([char_len()],
#' [write_aligned_strings()], [format_seq()], [fastsplit()],
#' [fast_unique()]).
#'
#' A first look, on the example file that comes with the package:
#'
#' ```
#' path <- system.file("extdata", "demo-text.txt", package = "corvane")
#' corpus <- read_toolbox(path, toolbox_format(types = c(mb = "force")))
#' corpus
#' ```
#'
#' Other formats read into the same corpus: FLEx exports ([read_flextext()]),
#' LIFT lexicons ([read_lift()]), MDF dictionaries ([read_mdf()]), ELAN files
#' ([read_eaf()]), Praat TextGrids ([read_textgrid()]), EXMARaLDA
#' transcriptions ([read_exb()]) and CLDF datasets ([read_cldf()]).
#'
#' Sharing and writing back: glossed examples for papers ([gloss_example()],
#' [as_glossr()]), a CLDF dataset ([write_cldf()]), the writers that keep a
#' file's unedited bytes ([write_toolbox()], [write_eaf()],
#' [write_flextext()]) after edits ([set_annotation()], [add_tier()]), a page
#' for the browser ([view_corpus()]), recordings and clips ([media_of()],
#' [write_clips()]), and a gloss audit ([check_glosses()],
#' [abbreviations()]).
#'
#' @keywords internal
#' @importFrom utils head tail str
#' @useDynLib corvane, .registration = TRUE, .fixes = "C_"
"_PACKAGE"

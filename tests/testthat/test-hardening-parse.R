# Bad input for parse: lexical and syntax errors anywhere, invalid text,
# deep nesting, long and numerous tokens; and valid queries that between
# them reach every grammar rule and node constructor (the gctorture run
# relies on these).  Never a crash, always a balanced protect stack.

cases_parse <- hardening_table("parse",
  .setup = quote({
    q <- function(text) ep("parse", text)
    nest <- function(n, open, close, inner) paste0(strrep(open, n), inner, strrep(close, n))
  }),
  # (a character value is a query, whose errors are the query's own)
  sweep_args("parse", alist("@w"), bad = generic_bad[!names(generic_bad) %in% c('"a"', "NA_character_")]),
  # valid queries: every rule, every constructor
  hcase("object reference", q("@w"), ok = TRUE),
  hcase("variable reference", q("w"), error = TRUE),
  hcase("annotation ==", q('@w{$gloss == "PL"}'), ok = TRUE),
  hcase("!= and =~ under AND", q('@w{$a != "x" AND $b =~ "^y"}'), ok = TRUE),
  hcase("!~ and NOT under OR", q('@w{$a !~ "x" OR NOT $b == "y"}'), ok = TRUE),
  hcase("brackets", q('@w{($a == "x")}'), ok = TRUE),
  hcase("negations pushed down", q('@w{NOT ($a == "x" AND NOT ($b == "y" OR NOT NOT $c == "z"))}'), ok = TRUE),
  hcase("contains an object", q("@w{CONTAINS @m}"), ok = TRUE),
  hcase("contains a variable", q("@w{CONTAINS m}"), error = TRUE),
  hcase("nested conditions", q('@s{CONTAINS @w{CONTAINS @m{$g == "PL"}} AND $t == "q"}'), ok = TRUE),
  hcase("pattern of every element", q('@w{CONTAINS [@m ANY # !@x !@y{$a == "b"} 2:3 @m 1:* ANY 2 # * @m 0:0 ANY]}'), ok = TRUE),
  hcase("same annotation twice", q('@w{$a == "x" AND $a == "x" OR CONTAINS [@m @m]}'), ok = TRUE),
  hcase("escapes and blanks", q(' \t@w {  $a== "q\\"uo\\\\te"\n}  '), ok = TRUE),
  hcase("NA query reads as text", q(NA_character_), error = "variable NA"),
  hcase("further elements ignored", q(c("@w", "@@@", NA)), ok = TRUE),
  hcase("UTF-8 identifier and string", q('@w\u00e4{$g == "\u00e4\u0301"}')),
  # lexical and syntax errors
  hcase("empty query", q(""), error = TRUE),
  hcase("blanks only", q("   "), error = TRUE),
  hcase("at sign alone", q("@"), error = TRUE),
  hcase("open brace at the end", q("@w{"), error = TRUE),
  hcase("missing string", q("@w{$a == }"), error = TRUE),
  hcase("unterminated string", q('@w{$a == "x}'), error = TRUE),
  hcase("string ending in a backslash", q('@w{$a == "x\\'), error = TRUE),
  hcase("lone operator characters", q("@w{$a = \"x\"}"), error = TRUE),
  hcase("unknown character", q("@w%"), error = TRUE),
  hcase("control characters", q("@w\001\002{\033}"), error = TRUE),
  hcase("invalid UTF-8", q(bytes(0x40, 0x77, 0xff, 0xfe)), error = TRUE),
  hcase("invalid UTF-8 in a string", q(paste0('@w{$a == "', bytes(0xc3), '"}'))),
  hcase("trailing tokens", q("@w @w"), error = TRUE),
  hcase("closing brace first", q("}@w{"), error = TRUE),
  hcase("empty pattern", q("@w{CONTAINS []}"), error = TRUE),
  hcase("unclosed pattern", q("@w{CONTAINS [ANY"), error = TRUE),
  hcase("repeat without element", q("@w{CONTAINS [2:3]}"), error = TRUE),
  hcase("repeat count too large", q("@w{CONTAINS [99999999999:3 ANY]}"), error = TRUE),
  hcase("repeat maximum too large", q("@w{CONTAINS [2:4294967297 ANY]}"), error = TRUE),
  hcase("repeat count INT_MAX", q("@w{CONTAINS [2147483647:* ANY]}")),
  hcase("number with many leading zeros", q(paste0("@w{CONTAINS [", strrep("0", 1e4), "2 ANY]}"))),
  hcase("keyword prefixes", q("@w{CONTAIN @x}"), error = TRUE),
  hcase("AND at the end", q('@w{$a == "x" AND}'), error = TRUE),
  hcase("NOT alone", q("@w{NOT}"), error = TRUE),
  # nesting and size
  hcase("brackets 40 deep", q(paste0("@w{", nest(40, "(", ")", '$a == "x"'), "}"))),
  hcase("brackets 1000 deep", q(paste0("@w{", nest(1000, "(", ")", '$a == "x"'), "}")), error = TRUE),
  hcase("1e5 open brackets", q(paste0("@w{", strrep("(", 1e5))), error = TRUE),
  hcase("NOT 1e5 times", q(paste0("@w{", strrep("NOT ", 1e5), '$a == "x"}'))),
  hcase("contains 200 deep", q(paste0(strrep("@w{CONTAINS ", 200), "@m", strrep("}", 200)))),
  hcase("long identifier", q(paste0("@", long_string(1e6))), ok = TRUE, heavy = TRUE),
  hcase("long string literal", q(paste0('@w{$a == "', long_string(1e6), '"}')), ok = TRUE, heavy = TRUE),
  hcase("long unterminated string", q(paste0('@w{$a == "', long_string(1e6))), error = TRUE, heavy = TRUE),
  hcase("syntax error after a long prefix", q(paste0("@w{", strrep('$a == "x" AND ', 1e4), "}")), error = TRUE,
        heavy = TRUE),
  hcase("long pattern", q(paste0("@w{CONTAINS [", strrep("ANY # @m ", 2000), "]}")), ok = TRUE, heavy = TRUE),
  hcase("many distinct annotations", q(paste0("@w{", paste0("$a == \"", 1:2000, "\"", collapse = " OR "), "}")),
        ok = TRUE, heavy = TRUE),
  hcase("many distinct objects", q(paste0("@w{", paste0("CONTAINS @m", 1:2000, collapse = " AND "), "}")),
        ok = TRUE, heavy = TRUE)
)

test_that("parse survives bad input", {
  check_hardening_table(cases_parse)
})

# Drops the paragraph breaks that scdoc writes where roff has nothing to break (after a
# heading, before a heading, at the end of an indented block, twice in a row) and closes an indented block left open at the end, which mandoc's
# checker reports; and keeps one between two entries of a list. Comment lines pass untouched.
# Filled text lines longer than 80 bytes are broken at blanks (roff joins them again).
function isMacro(line, names) {
    return line ~ ("^\\.(" names ")( |$)")
}
function printFilled(text, noFill,    cut) {
    while (!noFill && text !~ /^[.']/ && length(text) > 80) {
        cut = 80
        while (cut > 1 && substr(text, cut, 1) != " ") cut--
        if (cut <= 1) break
        print substr(text, 1, cut - 1)
        text = substr(text, cut + 1)
        # A line may not start with a control character.
        if (text ~ /^[.']/) text = "\\&" text
    }
    print text
}
{ n++; line[n] = $0 }
END {
    # A break just before the end of an indented block belongs after it, between two entries.
    for (i = 1; i < n; i++)
        if (line[i] == ".P" && isMacro(line[i + 1], "RE")) {
            line[i] = line[i + 1]
            line[i + 1] = ".P"
        }
    prev = ""
    for (i = 1; i <= n; i++) {
        if (line[i] == ".P") {
            j = i + 1
            while (j <= n && line[j] ~ /^\.\\"/) j++
            next_ = j <= n ? line[j] : ""
            if (isMacro(prev, "TH|SH|SS|P|RS") || next_ == "" || isMacro(next_, "SH|SS|P|RE"))
                continue
        }
        if (isMacro(line[i], "nf")) noFill = 1
        if (isMacro(line[i], "fi")) noFill = 0
        printFilled(line[i], noFill)
        if (line[i] !~ /^\.\\"/) prev = line[i]
        if (isMacro(line[i], "RS")) depth++
        if (isMacro(line[i], "RE")) depth--
    }
    # A page that ends inside an indented block gets it closed.
    for (; depth > 0; depth--) print ".RE"
}

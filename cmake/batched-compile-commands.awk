# Adds to compile_commands.json, as CMake writes it, an entry for each source compiled
# inside a batch file (kestrava_relative_batches): the batch's command with the source in
# the batch file's place, so a language server reads each source with its flags. A
# source that already has an entry keeps it, so a second run adds nothing.
# Usage: awk -f batched-compile-commands.awk compile_commands.json compile_commands.json
function json_unescape(text,    out, i, c) {
    out = ""
    for (i = 1; i <= length(text); i++) {
        c = substr(text, i, 1)
        if (c == "\\") {
            i++
            c = substr(text, i, 1)
            if (c == "n") c = "\n"
            else if (c == "t") c = "\t"
        }
        out = out c
    }
    return out
}
# TEXT with each FROM in it written TO (gsub's replacement would read a backslash).
function replace_all(text, from, to,    out, at) {
    out = ""
    while ((at = index(text, from)) > 0) {
        out = out substr(text, 1, at - 1) to
        text = substr(text, at + length(from))
    }
    return out text
}
function json_escape(text) {
    return replace_all(replace_all(text, "\\", "\\\\"), "\"", "\\\"")
}
# A word of a POSIX shell: in single quotes unless it holds only plain characters.
function shell_word(text) {
    if (text ~ /^[A-Za-z0-9_.\/+,:=@%-]+$/)
        return text
    return "'" replace_all(text, "'", "'\\''") "'"
}
# An absolute path without "." or ".." folders.
function normal(path,    parts, n, i, kept, k, out) {
    n = split(path, parts, "/")
    k = 0
    for (i = 1; i <= n; i++) {
        if (parts[i] == "" || parts[i] == ".")
            continue
        if (parts[i] == "..") {
            if (k > 0) k--
            continue
        }
        kept[++k] = parts[i]
    }
    out = ""
    for (i = 1; i <= k; i++)
        out = out "/" kept[i]
    return out == "" ? "/" : out
}
function field(line,    value) {
    value = line
    sub(/^[ \t]*"[a-z]+": "/, "", value)
    sub(/",?[ \t]*$/, "", value)
    return value
}
function emit(text) {
    if (entries++)
        printf ",\n"
    printf "%s", text
}
# The entries of one batch's sources, after the batch's own.
function emit_members(    batch, folder, line, relative, source, command, at, rest, c) {
    batch = json_unescape(file)
    folder = batch
    sub(/\/[^\/]*$/, "", folder)
    # The source is the last word: the compile rule ends with "-o OBJECT -c SOURCE", and
    # the object's path is relative to the build folder.
    at = index(command_line, " -o ")
    rest = substr(command_line, at + 4)
    c = index(rest, " -c ")
    if (!at || !c)
        return
    command = substr(command_line, 1, at + 3) substr(rest, 1, c + 3)
    while ((getline line < batch) > 0) {
        if (line !~ /^#include "/)
            continue
        relative = line
        sub(/^#include "/, "", relative)
        sub(/"[ \t]*$/, "", relative)
        source = normal(substr(relative, 1, 1) == "/" ? relative : folder "/" relative)
        if (source in listed)
            continue
        listed[source] = 1
        emit("{\n" directory_line "\n  \"command\": \"" command json_escape(shell_word(source)) "\",\n" \
             "  \"file\": \"" json_escape(source) "\"\n}")
    }
    close(batch)
}
# First reading: the sources that have an entry.
FNR == NR {
    if ($0 ~ /^  "file": "/)
        listed[normal(json_unescape(field($0)))] = 1
    next
}
/^\[/ { print; next }
/^\]/ { printf "\n]\n"; next }
/^\{/ { entry = $0; file = ""; command_line = ""; next }
/^  "directory": / { directory_line = $0; sub(/,?[ \t]*$/, ",", directory_line) }
/^  "command": / { command_line = field($0) }
/^  "file": / { file = field($0) }
/^\},?[ \t]*$/ {
    emit(entry "\n}")
    if (file ~ /_batches\/batch_[0-9]+\.(c|cpp)$/)
        emit_members()
    next
}
{ entry = entry "\n" $0 }

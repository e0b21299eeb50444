// The words that the names of the corpus's program code are made of, shared by the program
// image (its mangled symbols) and the source archive (its identifiers), as one code base would
// use the same names in both.
#pragma once

namespace kelvo::corpus::code_words {

inline const char* const kNamespaces[] = {"engine", "platform", "detail", "io", "codec", "cli", "util"};
inline const char* const kRoots[] = {"Block",  "Stream", "Window", "Header", "Volume", "Symbol", "Match", "Length",
                                     "Table",  "Code",   "Node",   "Tree",   "Chain",  "Entry",  "Buffer", "State",
                                     "Reader", "Writer", "Source", "Target", "File",   "Path",   "Prompt", "Option"};
inline const char* const kVerbs[] = {"read",  "write", "find",   "insert", "remove", "build",  "reset", "flush", "open",
                                     "close", "next",  "check",  "count",  "encode", "decode", "update", "copy", "make"};
inline const char* const kNouns[] = {"bits",   "block",  "bytes",  "code",   "entry", "header", "lengths", "match",
                                     "node",   "symbol", "table",  "tokens", "volume", "window", "chunk",  "name"};

}  // namespace kelvo::corpus::code_words

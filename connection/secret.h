// Secret files: a password, or a client certificate's key, read only from
// a file that no one but the process's user may read.
#pragma once
#include <string>

// The whole of the file at path, or false with why set: it is a link, no
// regular file, or others may read it.
bool readsecret(const std::string &path, std::string &data, std::string &why);
// The first line of such a file, less its line end: a password. An empty
// one is refused.
bool readpassword(const std::string &path, std::string &password, std::string &why);

// The network directory: lexical path operations, the selection of the
// request's network, and reading its token file.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

// "networks/<one element>" once the request's network has been selected.
extern std::string NetworkDir;

std::string Clean(std::string_view path);
// The texts from the first non-empty one on, joined by "/", then cleaned.
std::string Join(std::initializer_list<std::string_view> parts);
std::string Dir(std::string_view path);
std::string Base(std::string_view path);

// Sets NetworkDir from the request's network value; never fails.
void SelectNetwork(std::string_view network);

// Strips leading and trailing Unicode White_Space, reading s as UTF-8.
std::string_view TrimSpace(std::string_view s);

// The whole file less surrounding white space; fatal when unreadable.
std::string ReadString(const std::string &fn);

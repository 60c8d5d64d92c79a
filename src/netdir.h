// The network directory: lexical path operations, the selection of the
// request's network, and reading its token file.
#pragma once
#include <sys/stat.h>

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

// The whole file less surrounding white space; false when it cannot be
// read, with the failed operation's text in err ("open <fn>: permission
// denied"). st gets the file's status from before it was read, so that any
// later change of the file shows against it.
bool ReadString(const std::string &fn, std::string &s, struct stat &st, std::string &err);

// The same, fatal when the file cannot be read.
std::string ReadString(const std::string &fn, struct stat &st);

// A network's token, and the status of its file when it was read.
struct Token {
  std::string text;
  struct stat st {};
};

// True when token authenticates auth: it is not empty and auth holds the
// same bytes, compared in a time that does not depend on where they differ.
bool Authenticates(std::string_view token, std::string_view auth);

// True when the file fn may no longer hold t's token: its status is not the
// one t was read with, or it is gone.
bool Changed(const std::string &fn, const Token &t);

// Why fn, read again, no longer authenticates what t did: it holds another
// token, none, or cannot be read. Empty while it still does; t then has the
// file's status as read now.
std::string Revoked(const std::string &fn, Token &t);

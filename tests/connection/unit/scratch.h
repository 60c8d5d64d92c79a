// A scratch directory for one test, removed with everything in it.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Owns the descriptor and the directory: a copy would close and remove both twice, so pass it by
// reference.
struct Scratch {
  std::string path;
  int fd = -1;
  Scratch() {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/wicker-connection-unit.XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    path = tmpl;
    fd = open(tmpl, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~Scratch() {
    close(fd);
    std::filesystem::remove_all(path);
  }
  std::string at(const std::string &name) const { return path + "/" + name; }
  void put(const std::string &name, const std::string &data) const {
    // Replaces any earlier content; the temporary stream closes, and so flushes, at the end of the
    // statement.
    std::ofstream(at(name), std::ios::binary) << data;
  }
  std::string read(const std::string &name) const {
    std::ifstream in(at(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A file's lines less their stamps.
  std::vector<std::string> texts(const std::string &name) const {
    std::vector<std::string> v;
    std::istringstream in(read(name));
    // The stamp is taken as 20 bytes: a 25-byte line gives its last 5, a line of 20 or fewer stays
    // whole.
    for (std::string l; std::getline(in, l);) v.push_back(l.size() > 20 ? l.substr(20) : l);
    return v;
  }
};

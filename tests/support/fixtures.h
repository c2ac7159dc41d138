// Test fixtures that need no terminal: scratch directories, scripts that
// record how they were started, and whole-file reads and writes.
#pragma once

#include <string>
#include <vector>

namespace kt {

// A scratch directory, removed with everything in it when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const;  // path + "/" + name

  // NAME arguments below are relative to path() unless they start with '/'.
  // Writes bytes exactly as given (creating parent directories).
  std::string write(const std::string& name, const std::string& bytes,
                    int mode = 0644) const;
  // An executable /bin/sh script whose body follows "#!/bin/sh\n".
  std::string script(const std::string& name, const std::string& body) const;
  // A script that appends one line per argument to LOG (argv[0] first,
  // then each argument, each as "[arg]"), then a line "--", and exits
  // with STATUS. Being a #! script, its "argv[0]" is the path it was
  // executed by.
  std::string recorder(const std::string& name, const std::string& log,
                       int status = 0) const;
  std::string read(const std::string& name) const;  // whole file; throws if
                                                     // it cannot be read
  bool exists(const std::string& name) const;

 private:
  std::string path_;
};

// The runs a recorder logged in LOG (a name in DIR): for each run, its
// arguments after argument zero, in order. Empty when nothing ran.
std::vector<std::vector<std::string>> recorded_runs(const TempDir& dir,
                                                    const std::string& log);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);


namespace detail {
// Throws the harness's own error (a test set-up that went wrong).
[[noreturn]] void fail(const std::string& what);
std::string errno_text(int e);
}  // namespace detail

}  // namespace kt

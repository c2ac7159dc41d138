// A virtual X display (Xvfb) for a run that needs windows, and xdotool to
// find a window by its title and type into it.
#pragma once

#include <sys/types.h>

#include <string>

namespace ki {

class Xvfb {
 public:
  Xvfb();   // starts the server on a free display number
  ~Xvfb();  // ends it
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& display() const { return display_; }  // ":N"

  // The id of a window whose title contains TITLE, or "".
  std::string find_window(const std::string& title) const;
  // Gives WINDOW the input focus and types KEY (an xdotool key name).
  bool type_key(const std::string& window, const std::string& key) const;

 private:
  pid_t pid_ = -1;
  std::string display_, error_;
};

}  // namespace ki

#pragma once

#include "tests/support/Subprocess.h"

#include <memory>
#include <string>
#include <vector>

namespace corvane::test {

//! A private X server (Xvfb) on a display number of its own, for tests that open windows
//! or send and hear key events. Stopped by its process id when destroyed.
class XvfbServer {
public:
    //! One 1280 × 800 screen.
    XvfbServer();
    //! With the given screen arguments, for example two screens side by side:
    //! { "-screen", "0", "1280x800x24", "-screen", "1", "1024x768x24", "+xinerama" }.
    explicit XvfbServer(std::vector<std::string> screens);
    ~XvfbServer();

    //! The value for DISPLAY, such as ":1234".
    const std::string& display() const { return display_; }
    //! True when a mapped (viewable) window has exactly this title.
    bool hasVisibleWindow(const std::string& title) const;

private:
    std::string display_;
    std::unique_ptr<Subprocess> process_;
};

} // namespace corvane::test

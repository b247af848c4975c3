#pragma once

#include "Platform/X11/X11Connection.h"

#include <memory>
#include <vector>

namespace corvane {

//! What the desktop's compositor offers a floating window, asked of the X server: whether a
//! compositing manager runs (translucent windows show what lies behind them), and KWin's
//! blur-behind hint for a window's region.
class X11Compositor {
public:
    struct Rect {
        int x = 0, y = 0, width = 0, height = 0;
    };

    explicit X11Compositor(std::shared_ptr<X11Connection> connection);

    //! A compositing manager owns the default screen's _NET_WM_CM_S<n> selection.
    bool compositorRunning() const;
    //! The window manager announces KWin's blur-behind property in _NET_SUPPORTED.
    bool blurBehindSupported() const;
    //! Asks the compositor to blur what lies behind `window` inside `region` (window
    //! coordinates); an empty region withdraws the request. Nothing where unsupported.
    void setBlurBehind(Window window, const std::vector<Rect>& region) const;

private:
    std::shared_ptr<X11Connection> connection_;
};

} // namespace corvane

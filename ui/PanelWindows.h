// The windows the main window opens from its buttons, wired to it once.
#pragma once

#include <memory>

class CCPL_ORNI415Dlg;

class PanelWindows {
public:
    explicit PanelWindows(CCPL_ORNI415Dlg &window);
    ~PanelWindows();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

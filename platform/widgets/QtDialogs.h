#pragma once

#include "platform/sys/Dialogs.h"
#include "platform/widgets/Services.h"

namespace cd {

// The real boxes: small modal windows of our own, centred on the screen, buttons always in
// the order OK, Cancel.
class QtDialogs final : public Dialogs {
public:
    int messageDlg(const std::string& text, MsgDlgType type, MsgDlgButtons buttons) override;
    void errorBox(const std::string& title, const std::string& text) override;
    std::optional<std::string> browseFolder(const std::string& prompt) override;
};

class QtPointer final : public Pointer {
public:
    QPoint globalPos() const override;
};

} // namespace cd

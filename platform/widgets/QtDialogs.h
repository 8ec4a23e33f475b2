#pragma once

#include "platform/sys/Dialogs.h"
#include "platform/widgets/Services.h"

#include <QFontMetrics>
#include <QString>

namespace cd {

// A message as the boxes show it: each line broken at blanks so that none is wider than
// maxWidth pixels, a word wider than a line broken where the line is full.
QString wrapMessage(const QString& text, const QFontMetrics& metrics, int maxWidth);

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

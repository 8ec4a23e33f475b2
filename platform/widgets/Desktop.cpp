/*
 * Decodes the path from the local 8-bit encoding and makes it absolute before handing it to Qt.
 */
#include "platform/widgets/Desktop.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace cd {

void openWithDesktop(const std::string& path) {
    const QString absolute = QFileInfo(QString::fromLocal8Bit(path)).absoluteFilePath();
    QDesktopServices::openUrl(QUrl::fromLocalFile(absolute));
}

} // namespace cd

// The stamp module: the stamp's font and its drawing with Qt Gui, loaded by the first stamp a
// job draws (imaging/Stamp.h).
#include "imaging/Stamp.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

namespace cd {
namespace {

QFont stampFont() {
    QFont font(QString::fromLatin1(kStampFontFamily));
    font.setPixelSize(kStampFontPixelSize);
    font.setWeight(QFont::Normal);
    font.setStyle(QFont::StyleNormal);
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

bool ready() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

int advance(const std::string& text) {
    return QFontMetrics(stampFont()).horizontalAdvance(QString::fromUtf8(text));
}

void draw(unsigned char* rgb, int width, int height, std::size_t stride, const PixelRect& box,
          const std::string& text) {
    // Paint straight into the raster's own bytes.
    QImage view(rgb, width, height, static_cast<qsizetype>(stride), QImage::Format_RGB888);
    QPainter painter(&view);
    const QRect cell(box.left, box.top, box.right - box.left, box.bottom - box.top);
    painter.fillRect(cell, Qt::white);
    // Nothing of a glyph may stand outside its cell, as with the system's opaque text.
    painter.setClipRect(cell);
    painter.setFont(stampFont());
    painter.setPen(Qt::black);
    painter.drawText(QPoint(box.left, box.top + kStampCellAscent), QString::fromUtf8(text));
}

QCoreApplication* application(int& argc, char** argv) {
    return new QGuiApplication(argc, argv);
}

} // namespace
} // namespace cd

extern "C" __attribute__((visibility("default"))) const cd::StampModule cd_module_stamp{
    cd::StampModule::kVersion, &cd::ready, &cd::advance, &cd::draw, &cd::application};

/*
 * Makes fonts sized in pixels, so the screen's DPI does not scale them, and with pair kerning off.
 */
#include "platform/widgets/Style.h"

namespace cd {

QFont sansFont(int pixelSize, bool bold) {
    QFont font(QString::fromLatin1(kSansFamily));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setStyleHint(QFont::SansSerif);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(false);
    return font;
}

} // namespace cd

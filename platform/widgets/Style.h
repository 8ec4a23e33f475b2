#pragma once

#include <QColor>
#include <QFont>

namespace cd {

// The system colours the windows name, with the values of the classic desktop scheme.
namespace colors {
inline const QColor clBtnFace{0xD4, 0xD0, 0xC8};
inline const QColor clBtnHighlight{0xFF, 0xFF, 0xFF};
inline const QColor clGradientActiveCaption{0xA6, 0xCA, 0xF0};
inline const QColor clInactiveCaptionText{0xD4, 0xD0, 0xC8};
inline const QColor clWindow{0xFF, 0xFF, 0xFF};
inline const QColor clWindowText{0x00, 0x00, 0x00};
inline const QColor clLime{0x00, 0xFF, 0x00};
inline const QColor clRed{0xFF, 0x00, 0x00};
inline const QColor clGreen{0x00, 0x80, 0x00};
inline const QColor clCream{0xFF, 0xFB, 0xF0};
inline const QColor clAqua{0x00, 0xFF, 0xFF};
} // namespace colors

// "MS Sans Serif" and "Arial" are not on Linux: both become Liberation Sans (metric-compatible
// with Arial, close to MS Sans Serif), at the same pixel sizes, unhinted, so that text renders
// the same on every machine.
inline constexpr const char* kSansFamily = "Liberation Sans";
QFont sansFont(int pixelSize, bool bold = false);

} // namespace cd

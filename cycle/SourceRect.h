#pragma once

#include <optional>

namespace cd {

// The part of the photo the cut-out is taken from: columns left up to but not including right,
// rows top up to but not including bottom. Nothing clamps it to the photo.
struct SourceRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    friend bool operator==(const SourceRect&, const SourceRect&) = default;
};

// Each edge is the centre minus or plus half the size, rounded half to even. The halves are
// exact, so for an odd size the edges land on even columns and the rectangle comes out one
// pixel narrower or wider than the size. An edge beyond the 32-bit range fails with
// "Invalid floating point operation".
SourceRect sourceRect(int cx, int cy, int w, int h);

// The same rectangle, or nothing where sourceRect would fail.
std::optional<SourceRect> trySourceRect(int cx, int cy, int w, int h);

} // namespace cd

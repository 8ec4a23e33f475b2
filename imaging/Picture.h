#pragma once

#include <QImage>

#include <memory>

namespace cd {

// What an image view shows. A view keeps its own reference, so the caller may drop its own at
// once. render() gives the picture drawn at exactly w x h pixels (how it resamples is the
// picture's business: a JPEG decodes at the smallest scale that still covers the size).
class Picture {
public:
    virtual ~Picture() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual QImage render(int w, int h) const = 0;
};

using PicturePtr = std::shared_ptr<const Picture>;

} // namespace cd

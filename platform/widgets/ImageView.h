#pragma once

#include "platform/sys/ErrorReporter.h"
#include "platform/widgets/Picture.h"

#include <QWidget>

#include <functional>

namespace cd {

// An image view. Stretch: the picture is drawn to fill the whole view, proportions not kept.
// CenterProportional: shown at its own size when it fits, otherwise scaled down keeping its
// aspect ratio (nearest neighbour), centred; the rest shows the window background.
// The view keeps its own reference to the picture.
class TImage : public QWidget {
    Q_OBJECT
public:
    enum class Fit { Stretch, CenterProportional };
    TImage(QWidget* parent, const Dispatcher& dispatch, Fit fit);

    void SetPicture(PicturePtr picture);
    const PicturePtr& Picture() const { return picture_; }

    // Left button pressed and released inside the view (only while enabled).
    std::function<void()> OnClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    const Dispatcher& dispatch_;
    Fit fit_;
    PicturePtr picture_;
    bool pressed_ = false;
};

} // namespace cd

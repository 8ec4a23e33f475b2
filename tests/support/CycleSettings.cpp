#include "support/CycleSettings.h"

#include "imaging/Jpeg.h"
#include "imaging/JpegPicture.h"
#include "imaging/RasterOps.h"
#include "publish/SourceRect.h"
#include "support/TempDir.h"

namespace cd::test {

void typeInto(TForm1& form, const CycleSettings& s) {
    form.Edit1->SetText(s.workFolder);
    form.Edit8->SetText(s.outFolder);
    form.Edit9->SetText(s.name);
    form.Edit10->SetText(std::to_string(s.finalWidth));
    form.Edit11->SetText(std::to_string(s.finalHeight));
    form.Edit6->SetText(std::to_string(s.cutWidth));
    form.Edit7->SetText(std::to_string(s.cutHeight));
    form.SpinEdit1->SetValue(s.centreX);
    form.SpinEdit2->SetValue(s.centreY);
    form.Edit4->SetText(s.stamp);
    form.CheckBox1->SetChecked(s.stampTime);
    form.CheckBox2->SetChecked(s.sequence);
}

Raster composedFinal(const Bytes& photo, const CycleSettings& s, const std::string& stamp) {
    const SourceRect r = sourceRect(s.centreX, s.centreY, s.cutWidth, s.cutHeight);
    Raster out =
        stretchNearest(copyToCutOut(decodeJpegRegion(photo, {r.left, r.top, r.right, r.bottom}),
                                    s.cutWidth, s.cutHeight),
                       s.finalWidth, s.finalHeight);
    drawStamp(out, stamp);
    return out;
}

std::vector<std::string> clickAggiorna(FormFixture& f) {
    const std::size_t before = f.errors().size();
    f.form1->BitBtn4->click();
    auto all = f.errors();
    f.loop.advance(6000);
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
}

Bytes bytesOf(const std::string& path) {
    const std::string s = readFile(path);
    return {s.begin(), s.end()};
}

const Raster* monitorRaster(TForm2& form2) {
    const auto* p = dynamic_cast<const RasterPicture*>(form2.Image1->Picture().get());
    return p ? &p->raster() : nullptr;
}

} // namespace cd::test

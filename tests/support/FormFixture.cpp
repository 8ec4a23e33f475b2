#include "support/FormFixture.h"

namespace cd::test {

FormFixture::FormFixture(bool createNow)
    : reporter(loop, [this](const std::string& text) { dialogs.errorBox("CorvaneDravel", text); }),
      dispatch(reporter),
      services{loop,     loop, dialogs, shell, pointer, dispatch,
               [this] { return cwd.path(); }, exeDir.path()} {
    if (createNow)
        create();
}

FormFixture::~FormFixture() {
    form2.reset();
    form1.reset();
}

void FormFixture::create() {
    form1 = std::make_unique<TForm1>(services);
    form2 = std::make_unique<TForm2>(services, *form1);
    form1->SetMonitor(form2.get());
}

std::vector<std::string> FormFixture::errors() {
    settle();
    return dialogs.errors();
}

} // namespace cd::test

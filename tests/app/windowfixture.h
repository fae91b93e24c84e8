#pragma once

#include "app/tform1.h"
#include "core/codepage.h"
#include "testutil.h"
#include "ui/boxes.h"
#include "ui/filedialogs.h"

#include <QComboBox>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quembry::test {

// The main window in a folder of its own, with every box answered as a user who agrees would
// (Yes; an input box keeps its value) and kept in `shown`, and every file dialog choosing
// kw.txt of that folder.
class AnsweredWindow : public testing::Test {
protected:
    void SetUp() override
    {
        boxes::setAnswerer([this](const boxes::Request& r) -> QVariant {
            shown.push_back(r);
            if (r.kind == boxes::Kind::Input)
                return r.value;
            return static_cast<int>(boxes::Confirm::Yes);
        });
        filedialogs::setAnswerer(
            [this](const filedialogs::Options&) { return QStringList{qStringFromPath(dir / "kw.txt")}; });
    }
    void TearDown() override
    {
        form.reset();
        boxes::setAnswerer(nullptr);
        filedialogs::setAnswerer(nullptr);
    }

    // Opens the window on `searchHost`, chooses `profile` at interval 1, imports kw.txt and
    // clicks 搜索, as a user starting a run does.
    void startSearch(const std::string& searchHost, const QString& profile = QStringLiteral("classic"))
    {
        form = std::make_unique<TForm1>(dir.path() / "", TForm1::Options{searchHost});
        form->show();
        form->findChild<QSpinBox*>(QStringLiteral("SpinEdit1"))->setValue(1);
        auto* engineBox = form->findChild<QComboBox*>(QStringLiteral("EngineBox"));
        engineBox->setCurrentIndex(engineBox->findData(profile));
        QTest::mouseClick(form->findChild<QToolButton*>(QStringLiteral("SpeedButton4")), Qt::LeftButton);
        QTest::mouseClick(form->findChild<QToolButton*>(QStringLiteral("SpeedButton2")), Qt::LeftButton);
    }

    TempDir dir;
    std::unique_ptr<TForm1> form;
    std::vector<boxes::Request> shown;
};

} // namespace quembry::test

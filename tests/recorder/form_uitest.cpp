// The window under offscreen Qt: layout, the no-receiver state and what the operator sees.
#include "platform/boxes.h"
#include "recorder/core/display.h"
#include "recorder/ui/form1.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

using namespace fennick;

namespace {
const QColor kRed(255, 0, 0);
}

TEST(RecorderWindow, InitialStateWithoutReceiver) {
    // A null device factory is allowed and means that there is no receiver to look for.
    TForm1 form({}, nullptr);
    form.show();
    form.FormCreate();
    EXPECT_EQ(form.windowTitle(), "Fennickers v. 0.6");
    EXPECT_EQ(form.size(), QSize(353, 122));
    EXPECT_EQ(form.ComboBox1->count(), kModeCount);
    EXPECT_EQ(form.ComboBox1->itemText(11), "Meteor-MN2");
    // The title is text only and not a list row: the count stays at kModeCount and the selected
    // index at -1.
    EXPECT_EQ(form.ComboBox1->currentText(), "SATELLITE");
    EXPECT_EQ(form.SelectedIndex(), -1);
    EXPECT_EQ(form.SpeedButton1->text(), "START");
    EXPECT_EQ(form.Counter_Label->text(), "Write to file:  ------");
    EXPECT_EQ(form.Filename_Label->text(), "Filename xxxxxx.bin");
    EXPECT_EQ(form.Label1->text(), "External Decoder");
    EXPECT_FALSE(form.Timer1->isActive());
    EXPECT_FALSE(form.Timer2->isActive());
    // No receiver: red bar, START and the list disabled, nothing else.
    EXPECT_EQ(form.StartOutcome(), TForm1::Start::Window);
    // With no arguments, a missing receiver still gives the outcome Window; NoReceiver is the
    // result when a recording was asked for on the command line.
    EXPECT_FALSE(form.ReceiverFound());
    EXPECT_EQ(form.StatusBar1->Color(), kRed);
    EXPECT_FALSE(form.SpeedButton1->isEnabled());
    EXPECT_FALSE(form.ComboBox1->isEnabled());
    EXPECT_EQ(form.FilePrefix, "Data_");
    // These are the values in force before a mode is applied: 2 * 1024 * 1024 bytes for each
    // transfer. Applying a mode replaces them with its own.
    EXPECT_EQ(form.Xfer.XferSize, 2097152);
    EXPECT_EQ(form.Xfer.XferTimeout, 20000);

    const char* shot = std::getenv("FENNICK_SCREENSHOT");
    if (shot) form.grab().save(shot);
}

TEST(RecorderWindow, DeviceObjectThatCannotBeCreatedIsNoReceiver) {
    // Here the factory exists but returns an empty pointer, so the form must test the result
    // before using it. Valid arguments do not help: the start ends as it does with no receiver,
    // with the prefix unchanged.
    TForm1 form({"MetopA", "600"}, [] { return std::unique_ptr<usb::Device>(); });
    form.FormCreate();
    EXPECT_EQ(form.StartOutcome(), TForm1::Start::NoReceiver);
    EXPECT_FALSE(form.SpeedButton1->isEnabled());
    EXPECT_EQ(form.FilePrefix, "Data_");
    EXPECT_EQ(form.SelectedIndex(), -1);  // stopped before the list was touched
}

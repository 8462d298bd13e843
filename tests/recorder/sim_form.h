/*
 * Runs a real TForm1 on a simulated bus and collects its boxes and beeps in shared lists. SetUp
 * must come first, as it enters the temporary directory and installs the observers; Make then
 * builds and shows the window. Tests call FormCreate themselves, which lets them set things such
 * as Now beforehand.
 */
#pragma once
// A window whose receiver search finds one simulated device, with the boxes and beeps it
// produced.
#include "platform/beep.h"
#include "platform/boxes.h"
#include "recorder/ui/form1.h"
#include "recorder/usb/simulated.h"
#include "temp_dir.h"

#include <QPalette>
#include <gtest/gtest.h>

namespace simform {

using Beeps = std::vector<std::pair<int, int>>;
inline std::vector<std::string> boxes;
inline Beeps beeps;

inline const QColor kRed(255, 0, 0);
inline const QColor kGreen(0, 128, 0);

class SimForm : public ::testing::Test {
protected:
    // Capture files land in the current directory: each test gets its own.
    void SetUp() override {
        home = std::filesystem::current_path();
        std::filesystem::current_path(dir.path);
        boxes.clear();
        beeps.clear();
        platform::SetBoxObserverForTesting([](const std::string& text) { boxes.push_back(text); });
        platform::SetBeepObserverForTesting([](int f, int d) { beeps.emplace_back(f, d); });
    }
    void TearDown() override {
        // Leaves the temporary directory before the member dir is destroyed.
        std::filesystem::current_path(home);
        platform::SetBoxObserverForTesting(nullptr);
        platform::SetBeepObserverForTesting(nullptr);
    }

    std::unique_ptr<fennick::TForm1> Make(std::vector<std::string> args,
                                          fennick::usb::SimDevice device = fennick::usb::SimReceiver()) {
        // The form owns the bus; the fixture keeps a plain pointer, null until the factory runs
        // and valid only while that bus lives. The factory writes through this, so it must not run
        // after the fixture is gone.
        auto form = std::make_unique<fennick::TForm1>(std::move(args), [this, device] {
            auto b = std::make_unique<fennick::usb::SimulatedBus>(std::vector<fennick::usb::SimDevice>{device});
            bus = b.get();
            return b;
        });
        form->show();
        return form;
    }

    TempDir dir;
    std::filesystem::path home;
    fennick::usb::SimulatedBus* bus = nullptr;
};

}  // namespace simform

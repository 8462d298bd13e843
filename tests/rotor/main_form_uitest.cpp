#include "platform/boxes.h"
#include "pty_pair.h"
#include "test_support.h"
#include "rotor/core/axes.h"
#include "rotor/link/com_port.h"
#include "rotor/link/registry.h"
#include "rotor/link/tracking_link.h"
#include "rotor/ui/forms.h"
#include "rotor/ui/main_form.h"
#include "tracking_server.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <gtest/gtest.h>
#include <memory>
#include <cstring>
#include <functional>
#include <sys/stat.h>

using namespace pellmar;
namespace fs = std::filesystem;

namespace {
std::vector<std::string> boxes;
void recordBox(const std::string& text) { boxes.push_back(text); }

std::string text(const QLabel* l) { return l->text().toStdString(); }

// Every line of before stands in after, in the same order (other lines may come between).
bool keptInOrder(const std::string& before, const std::string& after) {
    const auto lines = [](const std::string& t) {
        std::vector<std::string> out;
        std::istringstream in(t);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    };
    const std::vector<std::string> want = lines(before);
    size_t found = 0;
    for (const auto& line : lines(after))
        if (found < want.size() && line == want[found]) ++found;
    return found == want.size();
}

const char* const kKey = "\\Software\\Brask\\Orbitron\\Pellmar";

class PellmarWindow : public ::testing::Test {
protected:
    void SetUp() override {
        appDir_ = dir_ + "/app";
        fs::create_directories(appDir_);
        cwd_ = fs::current_path();
        qputenv("XDG_CONFIG_HOME", (dir_ + "/cfg").c_str());
        qputenv("TMPDIR", dir_.c_str());
        qputenv("PELLMAR_EXTRA_PORTS", (pty_.slavePath() + ":" + other_.slavePath()).c_str());
        boxes.clear();
        platform::SetBoxObserverForTesting(&recordBox);
    }
    void TearDown() override {
        platform::SetBoxObserverForTesting(nullptr);
        form_.reset();
        fs::current_path(cwd_);
    }
    void writeRegistry(const std::string& values, const std::string& extra = {}) {
        fs::create_directories(dir_ + "/cfg/pellmar");
        std::ofstream(dir_ + "/cfg/pellmar/registry.reg") << "[" << kKey << "]\n" << values << extra;
    }
    std::string registryText() {
        std::ifstream in(dir_ + "/cfg/pellmar/registry.reg");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    TFMain& start() {
        form_ = std::make_unique<TFMain>(appDir_);
        return *form_;
    }
    // The window opened on its port, as its first activation does.
    TFMain& startOpen() {
        writeRegistry("\"ComPort\"=\"" + pty_.slavePath() + "\"\n");
        TFMain& f = start();
        f.FormActivate();
        EXPECT_EQ(text(f.s_ac), "Opened");
        return f;
    }
    // Fires the rotor timer n times and returns what the rotor received meanwhile.
    std::string ticks(int n) {
        for (int i = 0; i < n; ++i) form_->TimerTimer();
        return pty_.readAvailable(30);
    }
    void track(const std::string& line) { form_->TrackingDataChange(line); }

    PtyPair pty_, other_;
    TempDir tmp_{"pellmar-ui"};
    const std::string dir_ = tmp_.path();
    std::string appDir_;
    fs::path cwd_;
    std::unique_ptr<TFMain> form_;
};
}  // namespace

TEST_F(PellmarWindow, FirstStartShowsTheDefaultsAndWritesAllNineValuesAtClose) {
    TFMain& f = start();
    EXPECT_EQ(f.windowTitle().toStdString(), "Pellmar  v.1.6");
    EXPECT_TRUE(f.RadioButton2->isChecked());
    EXPECT_FALSE(f.RadioButton1->isChecked());
    EXPECT_FALSE(f.CheckBox1->isEnabled());
    EXPECT_FALSE(f.SpeedButton1->isEnabled());
    EXPECT_FALSE(f.CheckBox1->isChecked());
    EXPECT_TRUE(f.op->isChecked());
    // No tracking server and no tracking program: the link status says so, without a box.
    EXPECT_EQ(text(f.l_dd), "Not linked");
    EXPECT_EQ(f.l_dd->toolTip().toStdString(), "No tracking server at " + dir_ +
                                                   "/dde.orbitron.tracking, and no tracking program orbitron to "
                                                   "start: not linked");
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(f.Failed());
    EXPECT_EQ(text(f.l_st), "No data");
    EXPECT_EQ(text(f.l_na), "?");
    EXPECT_EQ(text(f.l_az), "0.0");
    EXPECT_EQ(text(f.l_uf), "0.0");
    EXPECT_EQ(text(f.l_um), "-90.00");  // azimuth 0 on the horizon
    EXPECT_EQ(text(f.l_cm), "?");
    EXPECT_EQ(text(f.s_ac), "Closed");
    EXPECT_EQ(fs::current_path(), fs::path(appDir_));
    // The tracking program is not beside pellmar and has no Path: plain "orbitron".
    EXPECT_EQ(f.Tracking->ServiceApplication, "orbitron");
    // No COM1 on this machine: the list's first port is shown.
    EXPECT_EQ(f.CPP->currentText().toStdString(), pellmar::EnumComPorts().front());
    // The start only reads: the keys are made by the close, in its one write.
    EXPECT_FALSE(fs::exists(dir_ + "/cfg/pellmar/registry.reg"));

    EXPECT_TRUE(f.close());
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    EXPECT_EQ(reg.ReadString("ComPort"), f.CPP->currentText().toStdString());
    for (const char* name : {"AzOffset", "ElOffset", "XOffset", "YOffset"}) EXPECT_EQ(reg.ReadFloat(name), 0.0);
    EXPECT_FALSE(reg.ReadBool("TypeAltAz"));
    EXPECT_TRUE(reg.ReadBool("TypeXY"));
    EXPECT_FALSE(reg.ReadBool("FlipMode"));
    EXPECT_FALSE(reg.ReadBool("Donate"));
    // In the order of the settings table.
    const std::string t = registryText();
    size_t at = 0;
    for (const char* name : {"ComPort", "AzOffset", "ElOffset", "XOffset", "YOffset", "TypeAltAz", "TypeXY",
                             "FlipMode", "Donate"}) {
        const size_t next = t.find(std::string("\"") + name + "\"=");
        ASSERT_NE(next, std::string::npos) << name;
        EXPECT_GT(next, at) << name;
        at = next;
    }
    // The tracking program's key was opened, and so created.
    EXPECT_TRUE(reg.OpenKey("\\Software\\Brask\\Orbitron", false));
}

TEST_F(PellmarWindow, SavedSettingsComeBackAndGoOutUnchanged) {
    Registry seed;
    ASSERT_TRUE(seed.OpenKey(kKey, true));
    seed.WriteString("ComPort", pty_.slavePath());
    seed.WriteFloat("AzOffset", 1.5);
    seed.WriteFloat("ElOffset", -2.0);
    seed.WriteFloat("XOffset", 0.1);
    seed.WriteFloat("YOffset", -0.75);
    seed.WriteBool("TypeAltAz", true);
    seed.WriteBool("TypeXY", false);
    seed.WriteBool("FlipMode", true);
    seed.WriteBool("Donate", true);
    seed.CloseKey();
    const std::string before = registryText();

    TFMain& f = start();
    EXPECT_EQ(f.CPP->currentText().toStdString(), pty_.slavePath());
    EXPECT_TRUE(f.RadioButton1->isChecked());
    EXPECT_FALSE(f.RadioButton2->isChecked());
    EXPECT_TRUE(f.CheckBox1->isEnabled());
    EXPECT_TRUE(f.SpeedButton1->isEnabled());
    EXPECT_TRUE(f.CheckBox1->isChecked());
    EXPECT_TRUE(f.FlipMode);
    EXPECT_TRUE(f.Form2->CheckBox1->isChecked());  // the donate window shows the stored Donate
    f.ShowSatData(f.SatData);
    EXPECT_EQ(text(f.l_uf), "1.5");
    EXPECT_EQ(text(f.l_df), "-2.0");
    EXPECT_EQ(text(f.Label19), "0.1");
    EXPECT_EQ(text(f.Label20), "-0.8");

    // Donate set: the first reminder tick stops the reminder and shows nothing.
    f.Timer1Timer();
    EXPECT_FALSE(f.Timer1->isActive());
    EXPECT_FALSE(f.Form2->isVisible());

    EXPECT_TRUE(f.close());
    EXPECT_TRUE(registryText().starts_with(before)) << registryText();  // the tracking program's key follows
}

TEST_F(PellmarWindow, AValueOfTheWrongTypeIsReportedAndSkippedAlone) {
    tools::TrackingServer server("Orbitron", "Tracking", "TrackingData");
    ASSERT_TRUE(server.Listen());
    writeRegistry("\"ComPort\"=\"" + pty_.slavePath() +
                  "\"\n\"AzOffset\"=hex:00,00,00,00,00,00,f8,3f\n\"TypeAltAz\"=\"1\"\n\"FlipMode\"=dword:00000001\n"
                  "\"Donate\"=dword:1\n");
    TFMain& f = start();
    EXPECT_EQ(boxes, (std::vector<std::string>{"Invalid data type for 'TypeAltAz'", "Invalid data type for 'Donate'"}));
    EXPECT_EQ(f.AzOffset, 1.5);
    EXPECT_TRUE(f.FlipMode);            // after the bad value: read all the same
    EXPECT_TRUE(f.CheckBox1->isChecked());
    EXPECT_FALSE(f.Donate);
    EXPECT_EQ(text(f.l_dd), "Opened");  // the tracking link is opened
    EXPECT_TRUE(f.RadioButton2->isChecked());
    EXPECT_FALSE(f.CheckBox1->isEnabled());  // and X-Y disables its controls
    EXPECT_TRUE(f.Failed());
    f.FormActivate();
    EXPECT_EQ(text(f.s_ac), "Opened");
}

TEST_F(PellmarWindow, ASavedPortTheListDoesNotHoldIsNeitherOpenedNorReplaced) {
    // A USB adapter that is not plugged in today, with other ports present: none of them
    // is driven, and the stored name stays.
    writeRegistry("\"ComPort\"=\"ttyNOPE9\"\n");
    TFMain& first = start();
    first.FormActivate();
    EXPECT_FALSE(first.CP->Connected());
    EXPECT_FALSE(first.op->isChecked());
    EXPECT_EQ(text(first.s_ac), "Port ttyNOPE9 not found");
    EXPECT_NE(first.CPP->currentText().toStdString(), "ttyNOPE9");
    EXPECT_TRUE(first.close());
    EXPECT_EQ(pty_.readAvailable(20) + other_.readAvailable(20), "");
    EXPECT_TRUE(boxes.empty());  // with a window the status says it
    {
        Registry reg;
        ASSERT_TRUE(reg.OpenKey(kKey, false));
        EXPECT_EQ(reg.ReadString("ComPort"), "ttyNOPE9");
    }
    // "Open port" opens the port the list shows; the stored name stays.
    TFMain& second = start();
    second.FormActivate();
    second.CPP->setCurrentText(QString::fromStdString(other_.slavePath()));
    second.op->click();
    EXPECT_TRUE(second.op->isChecked());
    EXPECT_TRUE(second.CP->Connected());
    EXPECT_EQ(second.CP->Port(), other_.slavePath());
    EXPECT_TRUE(second.close());
    EXPECT_EQ(other_.readAvailable(), "S\r");
    EXPECT_NE(registryText().find("\"ComPort\"=\"ttyNOPE9\""), std::string::npos);
    // The operator picks a port in the list: that one is stored.
    TFMain& f = start();
    f.FormActivate();
    f.CPP->setCurrentText(QString::fromStdString(other_.slavePath()));
    f.CPPChange();
    EXPECT_TRUE(f.close());
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    EXPECT_EQ(reg.ReadString("ComPort"), other_.slavePath());
}

TEST_F(PellmarWindow, ValuesTheStartCouldNotReadAreReportedAndKeptAsStored) {
    // One unreadable value in each row; the values after it are read all the same, and a
    // close that changed nothing leaves the file as it was, byte for byte.
    const struct { const char* bad; const char* box; } rows[] = {
        {"\"AzOffset\"=dword:00000005", "Invalid data type for 'AzOffset'"},
        {"\"AzOffset\"=hex:00,00,00,00,00,00,f8,7f", "Invalid data type for 'AzOffset'"},  // NaN
        {"\"AzOffset\"=hex:00,00,00,00,00,00,f0,7f", "Invalid data type for 'AzOffset'"},  // +infinity
        {"\"AzOffset\"=hex:00,00,00,00,00,00,f0,ff", "Invalid data type for 'AzOffset'"},  // -infinity
        {"\"AzOffset\"=\"5\"", "Invalid data type for 'AzOffset'"},
    };
    const std::vector<std::string> later = {
        "\"ElOffset\"=hex:00,00,00,00,00,00,f8,3f",  // 1.5
        "\"XOffset\"=hex:00,00,00,00,00,00,02,c0",   // -2.25
        "\"YOffset\"=hex:00,00,00,00,00,00,f0,7f",   // +infinity
        "\"TypeAltAz\"=dword:00000001",
        "\"TypeXY\"=dword:00000000",
        "\"FlipMode\"=dword:00000001",
        "\"Donate\"=dword:00000001",
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bad);
        std::string values = "\"ComPort\"=\"" + pty_.slavePath() + "\"\n" + row.bad + "\n";
        for (const auto& line : later) values += line + "\n";
        writeRegistry(values, "[\\Software\\Brask\\Orbitron]\n");
        const std::string before = registryText();
        boxes.clear();
        TFMain& f = start();
        EXPECT_EQ(boxes, (std::vector<std::string>{row.box, "Invalid data type for 'YOffset'"}));
        EXPECT_EQ(f.AzOffset, 0.0);
        EXPECT_EQ(f.ElOffset, 1.5);
        EXPECT_EQ(f.XOffset, -2.25);
        EXPECT_EQ(f.YOffset, 0.0);
        EXPECT_TRUE(f.RadioButton1->isChecked());
        EXPECT_TRUE(f.FlipMode);
        EXPECT_TRUE(f.Donate);
        EXPECT_EQ(f.CPP->currentText().toStdString(), pty_.slavePath());
        EXPECT_TRUE(f.close());
        EXPECT_EQ(boxes.size(), 2u);  // the close saved without a word
        EXPECT_TRUE(f.Failed());      // the start's errors are the run's
        EXPECT_EQ(registryText(), before);
        form_.reset();
    }
}

TEST_F(PellmarWindow, WhatTheOperatorChangesIsWrittenAndTheRestKeptAsStored) {
    writeRegistry(
        "\"ComPort\"=\"ttyNOPE9\"\n\"AzOffset\"=dword:00000005\n\"ElOffset\"=hex:00,00,00,00,00,00,f8,3f\n"
        "\"XOffset\"=hex:00,00,00,00,00,00,02,c0\n\"TypeAltAz\"=dword:00000000\n\"TypeXY\"=dword:00000001\n"
        "\"FlipMode\"=dword:00000000\n\"Donate\"=\"yes\"\n");
    TFMain& f = start();
    // The settings dialog: only the elevation offset is typed over.
    f.Setting1Click();
    f.Form1->Edit2->setText("2.5");
    f.Form1->Button1->click();
    EXPECT_EQ(f.ElOffset, 2.5);
    f.RadioButton1->click();  // Alt-Az
    f.CheckBox1->click();     // flip mode on
    f.Close1Click();
    f.Form2->Button1->click();  // OK on the donate window, its box left as it was
    EXPECT_TRUE(f.close());
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    EXPECT_EQ(reg.ReadFloat("ElOffset"), 2.5);
    EXPECT_TRUE(reg.ReadBool("TypeAltAz"));
    EXPECT_FALSE(reg.ReadBool("TypeXY"));
    EXPECT_TRUE(reg.ReadBool("FlipMode"));
    EXPECT_EQ(reg.ReadFloat("YOffset"), 0.0);  // not stored before: written as the session has it
    const std::string t = registryText();
    for (const char* kept : {"\"ComPort\"=\"ttyNOPE9\"\n", "\"AzOffset\"=dword:00000005\n",
                             "\"XOffset\"=hex:00,00,00,00,00,00,02,c0\n", "\"Donate\"=\"yes\"\n"})
        EXPECT_NE(t.find(kept), std::string::npos) << kept << t;
}

TEST_F(PellmarWindow, LinesNotUnderstoodAreReportedOnceAndKeptWhereTheyStood) {
    const struct { const char* what; std::string file; bool loaded; int notUnderstood; } rows[] = {
        {"garbage", std::string("\x01\x02 not a settings file\n\0\xff\n\0", 27), false, 3},
        {"one bad line",
         std::string("[") + kKey + "]\n; rotor adapter on the mast\n\"XOffset\" = hex:00,00,00,00,00,00,f8,3f\n"
                                   "XOffset 7\n",
         true, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(dir_ + "/cfg");
        fs::create_directories(dir_ + "/cfg/pellmar");
        std::ofstream(dir_ + "/cfg/pellmar/registry.reg", std::ios::binary) << row.file;
        boxes.clear();
        TFMain& f = start();
        EXPECT_EQ(boxes, std::vector<std::string>{"Lines not understood were kept: " + std::to_string(row.notUnderstood)});
        EXPECT_EQ(f.XOffset, row.loaded ? 1.5 : 0.0);
        EXPECT_TRUE(f.close());
        EXPECT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(f.Failed());
        // Written with the missing values, every line read kept in its order, and nothing
        // beside it.
        EXPECT_TRUE(keptInOrder(row.file, registryText())) << registryText();
        const auto beside = fs::directory_iterator(dir_ + "/cfg/pellmar");
        EXPECT_EQ(std::distance(fs::begin(beside), fs::end(beside)), 1);
        Registry reg;
        ASSERT_TRUE(reg.OpenKey(kKey, false));
        EXPECT_EQ(reg.ReadFloat("XOffset"), row.loaded ? 1.5 : 0.0);
        EXPECT_TRUE(reg.ReadBool("TypeXY"));
        form_.reset();
    }
}

TEST_F(PellmarWindow, ASettingsFileThatCannotBeReadIsReportedOnceAndLeftAsItIs) {
    const std::string file = dir_ + "/cfg/pellmar/registry.reg";
    const struct { const char* what; std::function<void()> make; std::function<std::string()> reason; } rows[] = {
        {"too large",
         [&] { writeRegistry("\"ComPort\"=\"" + pty_.slavePath() + "\"\n", std::string(kMaxRegistryFileBytes, ';')); },
         [&] { return "larger than 1 MiB (" + std::to_string(fs::file_size(file)) + " bytes)"; }},
        {"a folder", [&] { fs::create_directories(file); }, [] { return std::string("not a regular file"); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(dir_ + "/cfg");
        row.make();
        const auto before = fs::last_write_time(file);
        boxes.clear();
        TFMain& f = start();
        EXPECT_EQ(boxes, std::vector<std::string>{"Cannot read the settings from " + file + ": " + row.reason()});
        // The stored port is not known: none is driven.
        f.FormActivate();
        EXPECT_FALSE(f.CP->Connected());
        EXPECT_EQ(text(f.s_ac), "Stored port not read");
        f.Setting1Click();
        f.Form1->Edit1->setText("4");
        f.Form1->Button1->click();
        EXPECT_TRUE(f.close());
        EXPECT_EQ(boxes.size(), 1u);  // said once
        EXPECT_TRUE(f.Failed());
        EXPECT_EQ(fs::last_write_time(file), before);
        const auto beside = fs::directory_iterator(dir_ + "/cfg/pellmar");
        EXPECT_EQ(std::distance(fs::begin(beside), fs::end(beside)), 1);  // nothing made beside it
        form_.reset();
    }
    EXPECT_EQ(pty_.readAvailable(20), "");
}

TEST_F(PellmarWindow, ASaveThatFailsIsReported) {
    const std::string folder = dir_ + "/cfg/pellmar", file = folder + "/registry.reg";
    std::unique_ptr<FullFolder> full;
    const struct { const char* what; std::function<std::string()> breakStore; const char* reason; } rows[] = {
        {"config folder is a file", [&] { fs::remove_all(folder); std::ofstream(folder) << "x"; return std::string(); },
         "Not a directory"},
        {"disk full", [&] { full = std::make_unique<FullFolder>(folder); return full->why(); }, "No space left on device"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(dir_ + "/cfg");
        writeRegistry("\"ComPort\"=\"ttyNOPE9\"\n");
        TFMain& f = start();
        const std::string before = registryText();
        f.CheckBox1->setEnabled(true);
        f.CheckBox1->click();
        if (const std::string why = row.breakStore(); !why.empty()) {
            std::printf("skipped \"%s\": %s\n", row.what, why.c_str());
            continue;
        }
        boxes.clear();
        EXPECT_TRUE(f.close());  // the close completes all the same
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], "Cannot save the settings to " + file + ": " + row.reason);
        EXPECT_TRUE(f.Failed());
        if (fs::is_directory(folder)) {
            EXPECT_EQ(registryText(), before);  // the store keeps what it had, and nothing is left beside it
            for (const auto& entry : fs::directory_iterator(folder))
                EXPECT_TRUE(entry.path() == file || entry.path().filename() == ".filler") << entry.path();
        }
        form_.reset();
        full.reset();
    }
}

TEST_F(PellmarWindow, ASaveIntoAReadOnlyFolderIsReportedOnlyWhenSomethingChanged) {
    const std::string port = "\"ComPort\"=\"" + pty_.slavePath() + "\"\n";
    const struct { const char* what; std::string values, extra; } rows[] = {
        {"a complete store, as the last close left it",
         port + "\"AzOffset\"=hex:00,00,00,00,00,00,00,00\n\"ElOffset\"=hex:00,00,00,00,00,00,00,00\n"
                "\"XOffset\"=hex:00,00,00,00,00,00,00,00\n\"YOffset\"=hex:00,00,00,00,00,00,00,00\n"
                "\"TypeAltAz\"=dword:00000000\n\"TypeXY\"=dword:00000001\n\"FlipMode\"=dword:00000000\n"
                "\"Donate\"=dword:00000001\n",
         "[\\Software\\Brask\\Orbitron]\n"},
        // Values and the tracking program's key to make: they wait for a close that can.
        {"the port alone, as the README shows it", port, ""},
    };
    const std::string folder = dir_ + "/cfg/pellmar";
    tools::TrackingServer server("Orbitron", "Tracking", "TrackingData");
    ASSERT_TRUE(server.Listen());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        writeRegistry(row.values, row.extra);
        const std::string before = registryText();
        const ReadOnlyFolder readOnly(folder);
        if (!readOnly.why().empty()) GTEST_SKIP() << readOnly.why();
        // Nothing changed: nothing of the session's to write, and nothing to say.
        boxes.clear();
        TFMain& unchanged = start();
        EXPECT_TRUE(unchanged.close());
        EXPECT_TRUE(boxes.empty());
        EXPECT_FALSE(unchanged.Failed());
        form_.reset();

        TFMain& f = start();
        f.Setting1Click();
        f.Form1->Edit1->setText("4");
        f.Form1->Button1->click();
        boxes.clear();
        EXPECT_TRUE(f.close());
        EXPECT_EQ(boxes, std::vector<std::string>{"Cannot save the settings to " + folder +
                                                  "/registry.reg: Read-only file system"});
        EXPECT_TRUE(f.Failed());
        EXPECT_EQ(registryText(), before);
        form_.reset();
    }
}

TEST_F(PellmarWindow, TheTrackingProgramIsFoundBesideOrThroughItsPath) {
    // With "Path" and no program beside pellmar, the path is joined as it stands.
    writeRegistry("", "[\\Software\\Brask\\Orbitron]\n\"Path\"=\"/opt/Track\"\n");
    start();
    EXPECT_EQ(form_->Tracking->ServiceApplication, "/opt/Trackorbitron");
    form_.reset();

    // Beside pellmar: the tracking program's key is not even opened (and so not created).
    fs::remove_all(dir_ + "/cfg");
    std::ofstream(appDir_ + "/Orbitron.exe") << "#!/bin/sh\n";
    ::chmod((appDir_ + "/Orbitron.exe").c_str(), 0755);
    start();
    EXPECT_EQ(form_->Tracking->ServiceApplication, "orbitron");
    form_.reset();
    EXPECT_EQ(registryText().find("[\\Software\\Brask\\Orbitron]"), std::string::npos);
}

TEST_F(PellmarWindow, TrackingUpdatesAreShownAndALostLinkIsSaidAndMadeAgain) {
    auto tracker = std::make_unique<tools::TrackingServer>("Orbitron", "Tracking", "TrackingData");
    tools::TrackingServer& server = *tracker;
    ASSERT_TRUE(server.Listen());
    TFMain& f = start();
    EXPECT_EQ(text(f.l_dd), "Opened");
    ASSERT_TRUE(waitFor([&] { return server.AdvisedClients() == 1; }));

    server.Publish("  SN\"NOAA 19\" AZ45 EL30\t\r\nAZ1 EL1\n");
    ASSERT_TRUE(waitFor([&] { return text(f.l_na) == "NOAA 19"; }));
    EXPECT_EQ(text(f.l_st), "SN\"NOAA 19\" AZ45 EL30");  // first line, trimmed
    EXPECT_EQ(text(f.l_az), "45.0");
    EXPECT_EQ(text(f.l_el), "30.0");
    EXPECT_EQ(text(f.l_um), "-50.77");
    EXPECT_EQ(text(f.l_dm), "37.76");

    server.Publish(" \t ");
    ASSERT_TRUE(waitFor([&] { return text(f.l_na) == "?"; }));
    EXPECT_EQ(text(f.l_st), "No data");

    server.Publish("SN\"NOAA 18\" AZ10 EL10");
    ASSERT_TRUE(waitFor([&] { return text(f.l_na) == "NOAA 18"; }));
    EXPECT_FALSE(f.Failed());

    // The tracking program ends: the loss is shown at once and the data cleared; while no
    // server serves, the run counts as failed.
    tracker.reset();
    ASSERT_TRUE(waitFor([&] { return text(f.l_dd) == "Link lost"; }));
    EXPECT_EQ(text(f.l_st), "No data");
    EXPECT_EQ(text(f.l_na), "?");
    EXPECT_EQ(f.SatData.Azimuth, 0.0);
    EXPECT_TRUE(f.Failed());
    EXPECT_TRUE(waitFor([&] { return f.l_dd->toolTip().startsWith("No tracking server at"); }));
    EXPECT_TRUE(boxes.empty());

    // It serves again: followed, and the run no longer fails for it.
    tools::TrackingServer again("Orbitron", "Tracking", "TrackingData");
    int advised = 0;
    QObject::connect(&again, &tools::TrackingServer::clientAdvised, [&] { ++advised; });
    ASSERT_TRUE(again.Listen());
    again.Publish("SN\"NOAA 15\" AZ20 EL5");
    ASSERT_TRUE(waitFor([&] { return text(f.l_na) == "NOAA 15"; }));
    EXPECT_EQ(text(f.l_dd), "Opened");
    EXPECT_FALSE(f.Failed());

    // A server that ends the conversation but still serves is linked again at once.
    ASSERT_EQ(advised, 1);
    again.EndConversations();
    ASSERT_TRUE(waitFor([&] { return advised == 2; }));
    EXPECT_EQ(text(f.l_dd), "Opened");
    EXPECT_FALSE(f.Failed());
}

TEST_F(PellmarWindow, MoveCommandsFollowTheCadenceAndTheRepeatRules) {
    TFMain& f = startOpen();
    // X-Y, unchanged data: the first command a second after opening, then every 1.5 s.
    track("SN\"NOAA 19\" AZ45 EL30");
    EXPECT_EQ(ticks(1), "");
    EXPECT_EQ(ticks(1), "W039 128\r");
    EXPECT_EQ(text(f.l_cm), "SET(  39.2   127.8  )");
    EXPECT_EQ(ticks(2), "");
    EXPECT_EQ(ticks(1), "W039 128\r");

    // Alt-Az, no offsets, above the horizon: only a change gives a new command.
    f.RadioButton1->click();
    EXPECT_TRUE(f.CheckBox1->isEnabled());
    EXPECT_EQ(ticks(3), "W045 030\r");
    EXPECT_EQ(ticks(6), "");
    track("SN\"NOAA 19\" AZ46 EL30");
    EXPECT_EQ(ticks(3), "W046 030\r");

    // Below the horizon the rotor gets 0, which never equals the data: it repeats.
    track("SN\"NOAA 19\" AZ200 EL-3");
    EXPECT_EQ(ticks(6), "W200 000\rW200 000\r");

    // An offset makes the sent value differ from the data: it repeats too.
    f.AzOffset = 0.5;
    track("SN\"NOAA 19\" AZ359.7 EL10");
    EXPECT_EQ(ticks(6), "W000 010\rW000 010\r");
    f.AzOffset = 0;

    // No data: nothing at all.
    track("");
    EXPECT_EQ(ticks(9), "");

    // A negative offset past north wraps instead of sending a broken command.
    f.AzOffset = -5;
    track("SN\"NOAA 19\" AZ2 EL10");
    EXPECT_EQ(ticks(3), "W357 010\r");
}

TEST_F(PellmarWindow, NoCommandIsComputedFromANumberPastTheLargestDouble) {
    TFMain& f = startOpen();
    f.AzOffset = 1.7e308;
    track("SN\"NOAA 19\" AZ1.7E308 EL10");  // the sum is infinite
    EXPECT_EQ(text(f.l_um), "NAN");           // X-Y: the angles are not numbers
    EXPECT_EQ(ticks(6), "");
    f.RadioButton1->click();  // Alt-Az: the azimuth is infinite
    EXPECT_EQ(ticks(6), "");
    EXPECT_EQ(text(f.l_cm), "?");  // as it was: no command was made
    f.AzOffset = 0;
    track("SN\"NOAA 19\" AZ123.4 EL45.6");
    EXPECT_EQ(ticks(3), "W123 046\r");
}

TEST_F(PellmarWindow, AnAngleThatCannotBeReadMovesNothingAndTheLastCommandStands) {
    TFMain& f = startOpen();
    track("SN\"NOAA 19\" AZ45 EL30");
    EXPECT_EQ(ticks(2), "W039 128\r");
    for (const char* bad : {"SN\"NOAA 19\" AZNAN EL30", "SN\"NOAA 19\" AZ1E400 EL30", "SN\"NOAA 19\" AZ45 EL95",
                            "SN\"NOAA 19\" AZ361 EL30", "SN\"NOAA 19\" EL30", "SN\"NOAA 19\" AZ45 ELINF"}) {
        track(bad);
        EXPECT_EQ(ticks(6), "") << bad;
        EXPECT_EQ(text(f.l_cm), "SET(  39.2   127.8  )") << bad;
    }
    // Alt-Az, where the azimuth read as 0 would turn the antenna to the north.
    f.RadioButton1->click();
    track("SN\"NOAA 19\" AZ123.4 EL45.6");
    EXPECT_EQ(ticks(3), "W123 046\r");
    track("SN\"NOAA 19\" AZNAN EL45.6");
    EXPECT_EQ(ticks(6), "");
    track("SN\"NOAA 19\" AZ200 EL10");
    EXPECT_EQ(ticks(3), "W200 010\r");
}

TEST_F(PellmarWindow, OnlyTheStartOfAHugeUpdateIsGivenToTheLabel) {
    TFMain& f = start();
    const std::string huge = "SN\"NOAA 19\" AZ45 EL30 " + std::string(1 << 20, 'x');
    track(huge);
    EXPECT_EQ(text(f.l_na), "NOAA 19");
    EXPECT_EQ(text(f.l_az), "45.0");
    const std::string shown = text(f.l_st);
    EXPECT_LE(shown.size(), 200u);
    EXPECT_GE(shown.size(), 40u);
    EXPECT_TRUE(huge.starts_with(shown));
}

TEST_F(PellmarWindow, HoldRightAfterOpeningSendsTheCurrentAzimuth) {
    TFMain& f = startOpen();
    f.RadioButton1->click();
    f.SpeedButton1->click();
    EXPECT_TRUE(f.SpeedButton1->isChecked());
    EXPECT_EQ(f.SpeedButton1->palette().color(QPalette::ButtonText), QColor(Qt::red));
    track("SN\"NOAA 19\" AZ120 EL45");
    EXPECT_EQ(ticks(2), "W120 045\r");
    track("SN\"NOAA 19\" AZ130 EL40");
    EXPECT_EQ(ticks(3), "W120 140\r");
}

TEST_F(PellmarWindow, ReleasingThePortButtonStopsTheRotorWaitsAndCloses) {
    TFMain& f = startOpen();
    track("SN\"NOAA 19\" AZ45 EL30");
    EXPECT_EQ(ticks(2), "W039 128\r");

    // Ticks and tracking updates go on inside the wait; no move command goes out while
    // the stop is pending, and the rotor timer is off until the port has closed.
    int ticksInWait = 0;
    bool timerRan = false;
    QTimer during;
    QObject::connect(&during, &QTimer::timeout, [&] {
        timerRan = timerRan || f.Timer->isActive();
        if (f.ReplyWait != 0) {
            ++ticksInWait;
            f.TimerTimer();
        }
        f.TrackingDataChange("SN\"NOAA 19\" AZ50 EL31");
    });
    during.start(100);
    QElapsedTimer waited;
    waited.start();
    f.op->click();  // up: STOP, the wait, then the port closes
    during.stop();
    EXPECT_GE(waited.elapsed(), 900);
    EXPECT_GE(ticksInWait, 5);
    EXPECT_FALSE(timerRan);
    EXPECT_EQ(pty_.readAvailable(), "S\r");
    EXPECT_FALSE(f.op->isChecked());
    EXPECT_EQ(text(f.s_ac), "Closed");
    EXPECT_EQ(text(f.l_cm), "");
    EXPECT_FALSE(f.s_te->isVisible());
    EXPECT_EQ(text(f.l_az), "50.0");  // the update inside the wait was shown

    // Pressing it again reopens, and the cadence starts over.
    f.op->click();
    EXPECT_TRUE(f.op->isChecked());
    EXPECT_EQ(text(f.s_ac), "Opened");
    f.Timer->stop();
    EXPECT_EQ(ticks(2).substr(0, 1), "W");
}

TEST_F(PellmarWindow, AStopWithThePortButtonDownShowsTransmissionError) {
    TFMain& f = startOpen();
    f.show();
    f.SendRotorCommand(TFMain::Command::STOP);
    EXPECT_EQ(pty_.readAvailable(), "S\r");
    EXPECT_EQ(text(f.l_cm), "STOP");
    EXPECT_EQ(f.LastAxis1, kNoAxisSent);
    EXPECT_EQ(f.ReplyWait, 0);
    EXPECT_TRUE(f.TimedOut);
    EXPECT_TRUE(f.s_te->isVisible());
    EXPECT_EQ(text(f.s_te), "Transmission error");
    // The next opening hides it.
    f.CP->Close();
    f.CP->Open();
    EXPECT_FALSE(f.s_te->isVisible());
}

TEST_F(PellmarWindow, PortButtonClicksThatContradictThePortAreUndone) {
    qputenv("PELLMAR_EXTRA_PORTS", ("/dev/pellmar-missing:" + pty_.slavePath()).c_str());
    writeRegistry("\"ComPort\"=\"/dev/pellmar-missing\"\n");
    TFMain& f = start();
    ASSERT_EQ(f.CPP->currentText().toStdString(), "/dev/pellmar-missing");
    // A port that cannot be opened releases the button; the port status says so, no box
    // waits for OK, and the run fails.
    f.FormActivate();
    EXPECT_FALSE(f.op->isChecked());
    EXPECT_EQ(text(f.s_ac), "Port /dev/pellmar-missing cannot be opened");
    EXPECT_EQ(f.s_ac->toolTip().toStdString(),
              "Unable to open com port /dev/pellmar-missing: No such file or directory");
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(f.Failed());

    // Pick the pseudo-terminal while the button is up: only the name changes.
    f.CPP->setCurrentText(QString::fromStdString(pty_.slavePath()));
    f.CPPChange();
    EXPECT_FALSE(f.CP->Connected());
    // An activation opens it whatever the button shows.
    f.FormActivate();
    EXPECT_TRUE(f.CP->Connected());
    EXPECT_FALSE(f.op->isChecked());
    EXPECT_EQ(text(f.s_ac), "Opened");
    // Pressing the button down on an open port is undone.
    f.op->click();
    EXPECT_FALSE(f.op->isChecked());
    EXPECT_TRUE(f.CP->Connected());
    EXPECT_EQ(pty_.readAvailable(20), "");
}

TEST_F(PellmarWindow, PickingAnotherPortMovesAnOpenPortWithoutAStop) {
    TFMain& f = startOpen();
    f.CPP->setCurrentText(QString::fromStdString(other_.slavePath()));
    f.CPPChange();
    EXPECT_TRUE(f.CP->Connected());
    EXPECT_EQ(f.CP->Port(), other_.slavePath());
    EXPECT_EQ(pty_.readAvailable(20), "");  // no STOP to the old port
    track("SN\"NOAA 19\" AZ45 EL30");
    f.TimerTimer();
    f.TimerTimer();
    EXPECT_EQ(other_.readAvailable(), "W039 128\r");
}

TEST_F(PellmarWindow, ClosingStopsTheRotorAndWritesTheSettings) {
    TFMain& f = startOpen();
    f.AzOffset = 2.5;
    QElapsedTimer waited;
    waited.start();
    EXPECT_TRUE(f.close());
    EXPECT_GE(waited.elapsed(), 900);
    EXPECT_FALSE(f.Timer->isActive());
    EXPECT_EQ(pty_.readAvailable(), "S\r");
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    EXPECT_EQ(reg.ReadFloat("AzOffset"), 2.5);
    EXPECT_EQ(reg.ReadString("ComPort"), pty_.slavePath());
}

TEST_F(PellmarWindow, TheCloseButtonWithTheRotorGoneDoesNotCompleteTheFirstTime) {
    TFMain& f = startOpen();
    f.AzOffset = 2.5;
    pty_.hangUp();
    EXPECT_FALSE(f.close());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("Unable to write to com port " + pty_.slavePath(), 0), 0u) << boxes[0];
    {
        Registry reg;  // written before the stop
        ASSERT_TRUE(reg.OpenKey(kKey, false));
        EXPECT_EQ(reg.ReadFloat("AzOffset"), 2.5);
    }
    EXPECT_FALSE(f.CP->Connected());  // let go, so that the next close ends
    EXPECT_TRUE(f.close());
    EXPECT_TRUE(f.Failed());
}

TEST_F(PellmarWindow, SettingsDialogSavesInOrderAndRefusesACommaWithTheStandardBox) {
    TFMain& f = start();
    TForm1& d = *f.Form1;
    f.Setting1Click();
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.Edit1->text().toStdString(), "0");

    d.Edit1->setText("1.5");
    d.Edit2->setText(" -2 ");
    d.Edit3->setText("0");
    d.Edit4->setText("0.75");
    d.Button1->click();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(f.AzOffset, 1.5);
    EXPECT_EQ(f.ElOffset, -2.0);
    EXPECT_EQ(f.YOffset, 0.75);
    f.TrackingDataChange("SN\"NOAA 19\" AZ45 EL30");
    EXPECT_EQ(text(f.l_uf), "1.5");
    EXPECT_EQ(text(f.l_df), "-2.0");
    EXPECT_EQ(text(f.Label19), "0.0");
    EXPECT_EQ(text(f.Label20), "0.8");

    f.Setting1Click();
    d.FormCreate();  // each activation refills the edits
    EXPECT_EQ(d.Edit4->text().toStdString(), "0.75");
    d.Edit1->setText("3");
    d.Edit2->setText("1,5");
    d.Edit3->setText("7");
    d.Button1->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "'1,5' is not a valid floating point value");
    EXPECT_EQ(f.AzOffset, 3.0);    // before the bad edit: stored
    EXPECT_EQ(f.ElOffset, -2.0);   // the bad one and those after keep their values
    EXPECT_EQ(f.XOffset, 0.0);
    EXPECT_TRUE(d.isVisible());    // the dialog stays open

    // A number past the largest double is no number either.
    boxes.clear();
    d.Edit1->setText("1e999");
    d.Button1->click();
    EXPECT_EQ(boxes, std::vector<std::string>{"'1e999' is not a valid floating point value"});
    EXPECT_EQ(f.AzOffset, 3.0);

    // "Close" drops what was typed.
    d.Button2->click();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.Edit2->text().toStdString(), "-2");
    EXPECT_EQ(d.Edit3->text().toStdString(), "0");
}

TEST_F(PellmarWindow, DonateReminderShowsOnceAndOkStoresTheBox) {
    TFMain& f = start();
    EXPECT_TRUE(f.Timer1->isActive());
    EXPECT_EQ(f.Timer1->interval(), 1000);
    f.Timer1Timer();
    EXPECT_TRUE(f.Form2->isVisible());
    EXPECT_EQ(f.Timer1->interval(), 10000);
    f.Timer1Timer();
    EXPECT_FALSE(f.Form2->isVisible());
    EXPECT_FALSE(f.Timer1->isActive());

    // "About" shows it again; Escape does not close it; OK stores the box.
    f.Close1Click();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(f.Form2, &escape);
    EXPECT_TRUE(f.Form2->isVisible());
    f.Form2->CheckBox1->setChecked(true);
    f.Form2->Button1->click();
    EXPECT_FALSE(f.Form2->isVisible());
    EXPECT_TRUE(f.Donate);
    f.close();
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    EXPECT_TRUE(reg.ReadBool("Donate"));
}

namespace {
// Where a control stands in its window's picture.
QRect inWindow(const QWidget* w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); }

int pixels(const QImage& image, const QRect& area, const std::function<bool(QColor)>& is) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) n += is(image.pixelColor(x, y));
    return n;
}
bool red(QColor c) { return c.red() > 200 && c.green() < 80 && c.blue() < 80; }
bool green(QColor c) { return c.green() > 90 && c.red() < 80 && c.blue() < 80; }
bool ink(QColor c) { return c.lightness() < 90; }  // black text, not red, not the sky blue

std::string describe(const QWidget* w) {
    if (auto* l = qobject_cast<const QLabel*>(w)) return "label '" + l->text().toStdString() + "'";
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) return "button '" + b->text().toStdString() + "'";
    return w->metaObject()->className();
}

// Every visible caption, value and button of a window shows its whole text, inside the
// window and clear of the others. except: a pair that stands in one place on purpose.
void expectReadable(QWidget* window, std::pair<QWidget*, QWidget*> except = {}) {
    std::vector<QWidget*> controls;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisible() || !(qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) ||
                                 qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w)))
            continue;
        controls.push_back(w);
        EXPECT_TRUE(window->rect().contains(inWindow(w))) << describe(w);
        if (auto* l = qobject_cast<QLabel*>(w); l && !l->wordWrap()) {
            EXPECT_LE(l->sizeHint().width(), l->width()) << "cut: " << describe(w);
        }
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            EXPECT_LE(b->sizeHint().width(), b->width()) << "cut: " << describe(w);
        }
    }
    for (size_t i = 0; i < controls.size(); ++i)
        for (size_t j = i + 1; j < controls.size(); ++j) {
            const std::pair<QWidget*, QWidget*> pair{controls[i], controls[j]};
            if (pair == except || std::pair(pair.second, pair.first) == except) continue;
            EXPECT_FALSE(inWindow(controls[i]).intersects(inWindow(controls[j])))
                << describe(controls[i]) << " overlaps " << describe(controls[j]);
        }
}
}  // namespace

// The windows as the operator sees them, offscreen; the pictures are kept for a look.
TEST_F(PellmarWindow, TheThreeWindowsShowTheirTextsWholeAndInTheirColours) {
    tools::TrackingServer server("Orbitron", "Tracking", "TrackingData");
    ASSERT_TRUE(server.Listen());
    server.Publish("SN\"NOAA 19\" AZ135,0 EL45 DN137.1 DM\"FM\"");
    TFMain& f = startOpen();
    ASSERT_TRUE(waitFor([&] { return text(f.l_na) == "NOAA 19"; }));
    f.Timer->stop();
    ticks(2);
    f.show();
    QCoreApplication::processEvents();
    const std::string out = std::string(TEST_OUTPUT_DIR) + "/";

    const QImage main = f.grab().toImage();
    main.save(QString::fromStdString(out + "pellmar_main.png"));
    EXPECT_EQ(f.windowTitle().toStdString(), "Pellmar  v.1.6");
    expectReadable(&f, {f.s_te, f.s_ac});
    // Sky blue behind the controls, green section headings, black values.
    EXPECT_EQ(main.pixelColor(main.width() - 3, main.height() - 3), QColor(0xA6, 0xCA, 0xF0));
    int headings = 0;
    for (QLabel* l : f.findChildren<QLabel*>())
        if (l->text() == " DDE " || l->text() == " Data " || l->text() == " Rotor ") {
            ++headings;
            EXPECT_GT(pixels(main, inWindow(l), green), 10) << l->text().toStdString();
        }
    EXPECT_EQ(headings, 3);
    EXPECT_EQ(text(f.s_ac), "Opened");
    EXPECT_GT(pixels(main, inWindow(f.s_ac), ink), 20);
    EXPECT_EQ(pixels(main, inWindow(f.s_ac), red), 0);
    EXPECT_EQ(text(f.l_cm), "SET(  125.3   120.0  )");
    EXPECT_GT(pixels(main, inWindow(f.l_cm), ink), 50);

    // After a stop with the port button down: the red text covers the port status.
    f.s_te->setVisible(true);
    const QImage error = f.grab().toImage();
    error.save(QString::fromStdString(out + "pellmar_main_error.png"));
    EXPECT_GT(pixels(error, inWindow(f.s_te), red), 20);
    EXPECT_EQ(pixels(error, inWindow(f.s_ac), ink), 0) << "the port status shows through";

    f.Setting1Click();
    QCoreApplication::processEvents();
    const QImage settings = f.Form1->grab().toImage();
    settings.save(QString::fromStdString(out + "pellmar_settings.png"));
    EXPECT_EQ(f.Form1->windowTitle().toStdString(), "Settings");
    expectReadable(f.Form1);
    EXPECT_LT(inWindow(f.Form1->Edit3).x(), inWindow(f.Form1->Edit1).x());  // X and Y on the left
    EXPECT_GT(inWindow(f.Form1->Button1).y(), inWindow(f.Form1->Edit2).bottom());  // buttons below
    EXPECT_GT(pixels(settings, inWindow(f.Form1->Edit1), ink), 5);  // the offset, 0, is shown

    f.Close1Click();
    QCoreApplication::processEvents();
    const QImage donate = f.Form2->grab().toImage();
    donate.save(QString::fromStdString(out + "pellmar_donate.png"));
    EXPECT_EQ(f.Form2->windowTitle().toStdString(), "Donate");
    expectReadable(f.Form2);
    EXPECT_FALSE(f.Form2->windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint));
    EXPECT_EQ(donate.pixelColor(donate.width() - 3, 3), QColor(0xA6, 0xCA, 0xF0));
}

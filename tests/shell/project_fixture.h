#pragma once
// Each test gets a private folder for its project files and a private data
// folder for the settings store, a closed project module and a clean report
// recorder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "doubles/report_record.h"
#include "shell/project.h"
#include "shell/project_store.h"
#include "support/report.h"
#include "support/settings_store.h"

class ProjectTest : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/project-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        std::filesystem::create_directory(folder_ + "/data");
        setenv("KAL_DATA_FOLDER", (folder_ + "/data").c_str(), 1);
        APP_SettingsReset();
        Reset();
    }
    void TearDown() override
    {
        Reset();
        APP_SettingsReset();
        unsetenv("KAL_DATA_FOLDER");
        std::filesystem::remove_all(folder_);
    }
    // Closes a project left open and forgets what was shown.
    static void Reset()
    {
        if (PRJ_Snapshot().opened) PRJ_Close();
        APP_RecordClear();
    }

    std::string Path(const std::string& name) const { return folder_ + "/" + name; }
    std::string SettingsFile() const { return folder_ + "/data/shell_tests.ini"; }
    static void Write(const std::string& path, const std::string& bytes)
    {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::vector<std::string> Notices()
    {
        std::vector<std::string> texts;
        for (const AppRecordedNotice& n : APP_RecordedNotices()) texts.push_back(n.caption + "|" + n.text);
        return texts;
    }

    std::string folder_;
};

// The project file that Save Project As writes for a new file: data file
// C:\fw\fw.mot, no password, COM3 at 57600 baud.
inline const char kExampleProject[] = "[HexFile]\r\n"
                                      "  Filename = \"C:\\fw\\fw.mot\"\r\n"
                                      "[Password]\r\n"
                                      "  Contents = \"\"\r\n"
                                      "[COM]\r\n"
                                      "  Baudrate = 57600\r\n"
                                      "  Parity = 1\r\n"
                                      "  Port = 2\r\n"
                                      "  StopBits = 0\r\n"
                                      "  Timeout = 30000\r\n"
                                      "  VPort = \"COM3\"\r\n";

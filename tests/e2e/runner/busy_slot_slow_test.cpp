// A second wrapper started in a slot whose job is running: it waits for the slot lock, gives up
// as the lock rule says, and leaves the running job's files as they were.
#include "tests/common/wrapper_run.h"

namespace {

using BusySlot = WrapperRun;

TEST_F(BusySlot, ASecondWrapperLeavesTheRunningJobUntouched) {
    fs::copy_file(fs::path(RUNNER_ZIP_DATA) / "infozip_stored.zip", path("in.zip"));
    write_job("<unzip_input><zipfilename>in.zip</zipfilename></unzip_input>\n" +
              app_task("pid:t.pid sleep:600") +
              "<zip_output><zipfilename>out.zip</zipfilename><filename>^result</filename>"
              "</zip_output>\n");
    start();
    ASSERT_TRUE(wait_for([&] { return exists("t.pid"); })) << log();
    // The running job's work on an unpacked input, and an archive of the same name put back:
    // a second wrapper that unpacked it would overwrite that work.
    write("sub/c.txt", "the first job's work\n");
    fs::copy_file(fs::path(RUNNER_ZIP_DATA) / "infozip_stored.zip", path("in.zip"));
    const std::vector<std::string> kept = {"sub/c.txt", "in.zip", "wrapper_checkpoint.txt",
                                           "initial_file_list", "init_data.xml"};
    std::vector<std::string> before;
    for (const std::string& name : kept) before.push_back(read(name));
    const size_t log_before = log().size();

    SLOT_OPTIONS second = options_;
    second.write_init_data = false;  // the slot's init data is the first job's
    SLOT_CLIENT other;
    ASSERT_EQ(other.start(second), SLOT_OK) << other.error();
    ASSERT_TRUE(other.wait_exit(120));
    EXPECT_EQ(other.exit_code(), 0u);
    EXPECT_TRUE(other.markers().temporary_exit);

    for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(read(kept[i]), before[i]) << kept[i];
    EXPECT_TRUE(slot().running());
    // What the second one wrote is its log lines.
    const std::string added = log().substr(log_before);
    EXPECT_NE(added.find("Can't acquire lockfile"), std::string::npos) << added;
    EXPECT_EQ(added.find("vorna_unzip"), std::string::npos) << added;
}

}  // namespace

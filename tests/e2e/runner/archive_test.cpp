// Input archives unpacked before the first task, outputs packed after the last, as the job sees
// them.
#include "tests/common/wrapper_run.h"

namespace {

using JobArchives = WrapperRun;

bool holds(const std::string& archive, const std::string& name) {
    return archive.find(name) != std::string::npos;
}

TEST_F(JobArchives, InputsBeforeTheFirstTaskOutputsAfterTheLast) {
    fs::copy_file(fs::path(RUNNER_ZIP_DATA) / "infozip_stored.zip", path("in.zip"));
    // There before the job: never an output, whatever its name.
    write("result_old.txt", "old\n");
    write_job("<unzip_input><zipfilename>in.zip</zipfilename></unzip_input>\n" +
              app_task("remove:a.txt write:result.txt:42") +
              "<zip_output><zipfilename>out.zip</zipfilename>"
              "<filename>^result</filename></zip_output>\n");
    start();
    ASSERT_TRUE(finish());
    // remove: fails with 93 when the member was not unpacked before the task ran.
    ASSERT_EQ(slot().exit_code(), 0u) << log();
    EXPECT_TRUE(slot().markers().finish_called);
    EXPECT_TRUE(exists("sub/c.txt"));
    EXPECT_FALSE(exists("in.zip"));
    EXPECT_TRUE(exists("initial_file_list"));
    const std::string archive = read("out.zip");
    EXPECT_TRUE(holds(archive, "result.txt")) << log();
    EXPECT_FALSE(holds(archive, "result_old.txt"));
    EXPECT_EQ(read("wrapper_checkpoint.txt").rfind("1 ", 0), 0u);
}

TEST_F(JobArchives, ARestartKeepsTheFirstRunsFileList) {
    // A restart (the checkpoint exists) does not take the file list again, so what the first
    // run's tasks wrote is still packed.
    write("wrapper_checkpoint.txt", "1 2.0\n");
    write("initial_file_list", "job.xml\nwrapper_checkpoint.txt\n");
    write("result_1.txt", "from the first run\n");
    write_job(app_task("write:never.txt:1") + app_task("write:result_2.txt:2") +
              "<zip_output><zipfilename>out.zip</zipfilename>"
              "<filename>^result</filename></zip_output>\n");
    start();
    ASSERT_TRUE(finish());
    ASSERT_EQ(slot().exit_code(), 0u) << log();
    EXPECT_FALSE(exists("never.txt"));
    const std::string archive = read("out.zip");
    EXPECT_TRUE(holds(archive, "result_1.txt")) << log();
    EXPECT_TRUE(holds(archive, "result_2.txt")) << log();
}

}  // namespace

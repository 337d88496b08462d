/*
 * Tests the two TK0 numor readers on files built in a temporary directory with the NumorFile
 * builder. read_ascii_numor_tk0 fills a PowderNumorType, and read_ascii_numor_tk0_generic fills a
 * GenericNumorType of named value lists. Each test writes a file, calls a reader, and then checks
 * the global error_state, test::message() and the record, so the outcome of a call is read from
 * that shared state right after the call. A HeaderOnly object held in a scope asks for a
 * header-only read, which the generic reader does not honour. Expected numbers follow from the
 * builder's values, such as F5(k) = k + 0.5 and counts that run up from 0.
 */
#include <gtest/gtest.h>

#include <string>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/numor/numor_blocks.hpp>
#include <kolt/numor/powder_readers.hpp>
#include "powder_fixtures.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

using test::NumorFile;

using test::message;

using test::HeaderOnly;

// Pads each name to 16 characters and joins them, so five names make one 80-character text line.
// The generic test below finds Lambda as name 1 and Slit as name 5, one name per 16-character
// field.
std::string fields16(std::initializer_list<const char*> names) {
    std::string s;
    for (const char* n : names) s += padded(n, 16);
    return s;
}

// TK0: F1 of 7 named values (three text lines: a title, five names, five
// names of which two have a value), F2-F4 of 2 unnamed values, F5 of
// `f5_count` values (F5(k) = k + 0.5), F6 of 5 values, J1 of `cells` counts.
NumorFile tk0_file(const std::string& a2, std::int32_t cells = 1600, std::size_t f5_count = 52) {
    NumorFile f = test::numor_start(100, "TK0", a2);
    f.f_block(test::reals(7, 1.5f), {"Diffractometer optics", fields16({"Lambda", "Mono", "Filter", "Wave", "Slit"}),
                                     fields16({"Reactor", "Power", "Spare1", "Spare2", "Spare3"})});
    // F2 to F4 hold {0, 1}, {10, 11} and {20, 21}; the generic test reads 1 from F2 and 20 from
    // F4.
    for (int k = 0; k < 3; ++k) f.f_block({10.0f * k, 10.0f * k + 1});
    f.f_block(test::reals(f5_count, 1.5f));
    // Per the checks in ReadsHeaderAndCounts, values 2 to 4 are the setpoint, regulation and
    // sample temperatures and value 5 is the scan start.
    f.f_block({0.5f, 300.5f, 301.5f, 302.5f, 45.5f});
    // Counts run 0, 1, ..., cells - 1, so the count at index i reads back as i.
    f.j_block(test::ints(static_cast<std::size_t>(cells), 0));
    return f;
}

// Holds a Title entry followed by "\tLocal" and a SAMPLE entry followed by "\tExperimentalist",
// the two pairs the TK0 title is built from.
const std::string kSampleText =
    "Title : my title\tLocal: X\tSAMPLE             : NaCl powder  \tExperimentalist: Y";

TEST(PowderTk0, ReadsHeaderAndCounts) {
    test::TempDir dir;
    PowderNumorType r;
    read_ascii_numor_tk0(tk0_file(kSampleText).write(dir, "n"), r);
    ASSERT_EQ(error_state.code, 0) << message();
    EXPECT_EQ(r.numor, 100);
    EXPECT_EQ(r.instrument.trimmed(), "TK0");
    EXPECT_EQ(r.header.trimmed(), test::kHeader);
    // The sample value comes first, then "--", then the title value; the blanks after "NaCl
    // powder" are dropped, but each value keeps the blank after its colon.
    EXPECT_EQ(r.title.trimmed(), " NaCl powder-- my title");
    EXPECT_EQ(r.scan_type.trimmed(), "2theta");
    EXPECT_EQ(r.nframes, 1);
    EXPECT_FLOAT_EQ(r.wave, 4.5f);
    EXPECT_FLOAT_EQ(r.monitor, 51.5f);
    EXPECT_FLOAT_EQ(r.time, 52.5f);
    EXPECT_FLOAT_EQ(r.temp_setpnt, 300.5f);
    EXPECT_FLOAT_EQ(r.temp_regul, 301.5f);
    EXPECT_FLOAT_EQ(r.temp_sample, 302.5f);
    EXPECT_FLOAT_EQ(r.scan_start, 45.5f);
    EXPECT_EQ(r.npixels, 1600);
    // No step is written in the file; it is 0.1 here and 0 in HeaderOnlyAndShortBlocks, where no
    // counts are read.
    EXPECT_FLOAT_EQ(r.scan_step, 0.1f);
    ASSERT_EQ(r.counts.extent(0), 1600u);
    ASSERT_EQ(r.counts.extent(1), 1u);
    EXPECT_FLOAT_EQ(r.counts(1599, 0), 1599.0f);
    // A single frame with no angles makes no frame table.
    EXPECT_FALSE(r.frame_params.allocated());
    EXPECT_EQ(r.nangles, 0);
}

TEST(PowderTk0, TitleFromTitleAndSample) {
    test::TempDir dir;
    // The title part needs "Title" with a colon and a later "\tLocal"; the sample part needs
    // upper-case "SAMPLE" and a later "\tExperimentalist". "--" appears whenever SAMPLE is found,
    // even if its value is not taken (case 4). "Sample" and "title" in other cases are not
    // matched, and 40 x in give 32 x out.
    const std::pair<std::string, std::string> cases[] = {
        {"Title : my title\tLocal Contact: X\t", " my title"},
        {"Title : no local contact\tExperimentalist: Y", ""},
        {"Title : t\tSAMPLE             : NaCl\tExperimentalist", " NaCl--"},
        {"SAMPLE             : NaCl\tno experimentalist", "--"},
        {"Sample : NaCl\tTitle :" + std::string(40, 'x') + "\tLocal", std::string(32, 'x')},
        {"title : lower case\tLocal", ""},
    };
    for (const auto& [a2, title] : cases) {
        // A fresh record for each case, so no title carries over.
        PowderNumorType r;
        read_ascii_numor_tk0(tk0_file(a2).write(dir, "n"), r);
        EXPECT_EQ(error_state.code, 0) << message();
        EXPECT_EQ(r.title.trimmed(), title) << a2;
    }
}

TEST(PowderTk0, HeaderOnlyAndShortBlocks) {
    test::TempDir dir;
    PowderNumorType r;
    {
        // Header-only: time still comes from F5, but no counts are read, so npixels, scan_step and
        // counts stay empty.
        HeaderOnly h;
        read_ascii_numor_tk0(tk0_file(kSampleText).write(dir, "n"), r);
    }
    ASSERT_EQ(error_state.code, 0) << message();
    EXPECT_FLOAT_EQ(r.time, 52.5f);
    EXPECT_EQ(r.npixels, 0);
    EXPECT_FLOAT_EQ(r.scan_step, 0.0f);
    EXPECT_FALSE(r.counts.allocated());

    // F5 without values 51 and 52; a J block without values.
    read_ascii_numor_tk0(tk0_file(kSampleText, 0, 50).write(dir, "n"), r);
    ASSERT_EQ(error_state.code, 0) << message();
    // Time was 52.5 after the header-only read; these zeros show that a read with F5 short of
    // values 51 and 52 does not keep the earlier values.
    EXPECT_FLOAT_EQ(r.monitor, 0.0f);
    EXPECT_FLOAT_EQ(r.time, 0.0f);
    EXPECT_EQ(r.npixels, 0);
    EXPECT_FLOAT_EQ(r.scan_step, 0.0f);
    EXPECT_FALSE(r.counts.allocated());
}

TEST(PowderTk0, RefusedFilesForBothReaders) {
    test::TempDir dir;
    // Has five F blocks where tk0_file has six, and no F1 text lines; both readers refuse it with
    // the format message.
    NumorFile five_f;
    five_f.r_block(1).a_block("TK0").a_block("x").s_block({0, 0, 0, 0, 0});
    for (int k = 0; k < 5; ++k) five_f.f_block({1.0f});
    five_f.j_block({1});
    const std::string empty = dir.write("empty", "");
    const std::string wrong = five_f.write(dir, "wrong");
    const std::pair<std::string, std::string> cases[] = {
        {empty, " Problems trying to read the numor for TK0 Instrument in file " + empty},
        {wrong, "This numor: " + wrong + " does not correspond with TK0 Format"},
    };
    for (const auto& [path, text] : cases) {
        PowderNumorType r;
        read_ascii_numor_tk0(path, r);
        EXPECT_TRUE(error_state.flag);
        EXPECT_EQ(message(), text);
        GenericNumorType g;
        // Starting numor at 5 lets the check below show that the generic reader clears it when it
        // refuses a file.
        g.numor = 5;
        read_ascii_numor_tk0_generic(path, g);
        EXPECT_TRUE(error_state.flag);
        EXPECT_EQ(message(), text);
        EXPECT_EQ(g.numor, 0);
    }
}

TEST(PowderTk0, CutShortCountsBlockIsReportedByBothReaders) {
    test::TempDir dir;
    // 1600 cells in 200 lines; the file ends after the first 180 of them.
    auto lines = tk0_file(kSampleText).raw_lines();
    // 180 lines of 8 counts leave 1440 counts, so index 1439 is the last one read and index 1440
    // stays 0.
    lines.resize(lines.size() - 20);
    const NumorFile f = test::from_lines(lines);
    const std::string path = f.write(dir, "n");
    const std::string cut = " Impossible to read a line for this block!";

    PowderNumorType r;
    read_ascii_numor_tk0(path, r);
    EXPECT_TRUE(error_state.flag);
    EXPECT_EQ(message(), cut);
    // The blocks before J are read in full, so F5's time is kept despite the error.
    EXPECT_FLOAT_EQ(r.time, 52.5f);
    ASSERT_EQ(r.counts.extent(0), 1600u);
    EXPECT_FLOAT_EQ(r.counts(1439, 0), 1439.0f);
    EXPECT_FLOAT_EQ(r.counts(1440, 0), 0.0f);

    GenericNumorType g;
    read_ascii_numor_tk0_generic(path, g);
    EXPECT_TRUE(error_state.flag);
    EXPECT_EQ(message(), cut);
    // The generic reader likewise keeps the F6 list and the counts read so far, with the unread
    // tail at zero.
    EXPECT_EQ(g.sample_status.n, 5);
    ASSERT_EQ(g.counts_info.n, 1600);
    EXPECT_EQ(g.counts_info.values[1439], 1439);
    EXPECT_EQ(g.counts_info.values[1440], 0);
}

// ---- generic record

TEST(GenericTk0, NamedListsFromTheBlocks) {
    test::TempDir dir;
    GenericNumorType g;
    {
        HeaderOnly h;  // ignored by the generic reader
        read_ascii_numor_tk0_generic(tk0_file(kSampleText).write(dir, "n"), g);
    }
    ASSERT_EQ(error_state.code, 0) << message();
    EXPECT_EQ(g.numor, 100);
    // instr is four characters wide, hence the trailing blank after TK0.
    EXPECT_EQ(g.instr.view(), "TK0 ");
    EXPECT_EQ(g.expname.view(), "EXPNAME001");
    EXPECT_EQ(g.date.view(), "16-Dec-26 14:00:00  ");

    // 7 values, names 1-5 from text line 2, 6-7 from text line 3.
    ASSERT_EQ(g.diff_opt_pars.n, 7);
    ASSERT_EQ(g.diff_opt_pars.names.size(), 7u);
    // Names are 40 characters wide: each 16-character field of the text lines is padded out to 40.
    EXPECT_EQ(g.diff_opt_pars.names[0].view(), padded("Lambda", 40));
    EXPECT_EQ(g.diff_opt_pars.names[4].trimmed(), "Slit");
    EXPECT_EQ(g.diff_opt_pars.names[6].trimmed(), "Power");
    EXPECT_FLOAT_EQ(g.diff_opt_pars.values[6], 7.5f);
    // Blocks without text lines: blank names.
    ASSERT_EQ(g.monochr_motor_pars.n, 2);
    EXPECT_TRUE(g.monochr_motor_pars.names[1].blank());
    EXPECT_FLOAT_EQ(g.monochr_motor_pars.values[1], 1.0f);
    // det_das_pars is F4, whose first value is 20.
    EXPECT_FLOAT_EQ(g.det_das_pars.values[0], 20.0f);
    // daq_pars is F5 (52 values) and sample_status is F6 (5 values).
    EXPECT_EQ(g.daq_pars.n, 52);
    EXPECT_FLOAT_EQ(g.daq_pars.values[51], 52.5f);
    EXPECT_EQ(g.sample_status.n, 5);
    EXPECT_FLOAT_EQ(g.sample_status.values[4], 45.5f);

    ASSERT_EQ(g.counts_info.n, 1600);
    ASSERT_EQ(g.counts_info.names.size(), 1u);
    // One name covers all 1600 count values, and its leading blank is kept.
    EXPECT_EQ(g.counts_info.names[0].trimmed(), " N. of Counts");
    ASSERT_EQ(g.counts_info.values.size(), 1600u);
    EXPECT_EQ(g.counts_info.values[1599], 1599);
    // No block of a TK0 file fills daq_flags or extra_pars.
    EXPECT_EQ(g.daq_flags.n, 0);
    EXPECT_TRUE(g.daq_flags.values.empty());
    EXPECT_EQ(g.extra_pars.n, 0);
}

TEST(GenericTk0, ShortSampleTextHasFourFixedEntries) {
    test::TempDir dir;
    // 80 characters: a short text, kept whole in "Name" and the title.
    const std::string a2 = "Name:x\tLocal:y" + std::string(64, ' ') + "ab";
    ASSERT_EQ(a2.size(), 80u);
    GenericNumorType g;
    read_ascii_numor_tk0_generic(tk0_file(a2).write(dir, "n"), g);
    ASSERT_EQ(error_state.code, 0) << message();
    // The four fixed names are used whatever tabs the short text holds, and Proposal Number stays
    // blank.
    ASSERT_EQ(g.sample_info.n, 4);
    ASSERT_EQ(g.sample_info.names.size(), 4u);
    const char* names[] = {"Name", "Local Contact", "Experimentalist", "Proposal Number"};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(g.sample_info.names[k].trimmed(), names[k]);
    EXPECT_EQ(g.sample_info.values[0].view(), a2);
    EXPECT_EQ(g.title.view(), a2);
    EXPECT_TRUE(g.sample_info.values[3].blank());
}

TEST(GenericTk0, LongSampleTextIsSplitAtItsTabs) {
    test::TempDir dir;
    // 81 characters: a long text with one tab-ended entry.
    std::string a2 = "a:b\t" + std::string(77, 'x');
    GenericNumorType g;
    read_ascii_numor_tk0_generic(tk0_file(a2).write(dir, "n81"), g);
    ASSERT_EQ(error_state.code, 0) << message();
    // Only the tab-ended "a:b" makes an entry; the 77 x after it have no tab and are dropped, and
    // a split text leaves the title blank.
    ASSERT_EQ(g.sample_info.n, 1);
    EXPECT_EQ(g.sample_info.names[0].trimmed(), "a");
    EXPECT_EQ(g.sample_info.values[0].trimmed(), "b");
    EXPECT_TRUE(g.title.blank());

    // The character lines are joined with a line feed after every 80
    // characters; an entry across that point keeps it.
    a2 = "Name:NaCl powder\tLocal Contact:A. Person\tExperimentalist:B. Person\t"
         "Proposal Number:12345678\tno colon here\t:starts with colon\t\tTemp:300 K   \t"
         "Trailing:entry without tab";
    // Name ends at character 17, Local Contact at 41 and Experimentalist at 67. "Proposal Numb"
    // then fills characters 68 to 80, so the line feed lands inside that name.
    read_ascii_numor_tk0_generic(tk0_file(a2).write(dir, "long"), g);
    ASSERT_EQ(error_state.code, 0) << message();
    const std::pair<std::string, std::string> entries[] = {
        {"Name", "NaCl powder"},
        {"Local Contact", "A. Person"},
        {"Experimentalist", "B. Person"},
        {"Proposal Numb\ner", "12345678"},
        {"", "no colon here"},
        {"", "starts with colon"},
        {"", ""},
        {"Temp", "300 K"},
    };
    // No colon, or a leading colon, gives an empty name; "\t\t" gives an empty entry; the final
    // text without a tab is dropped, leaving 8 entries.
    ASSERT_EQ(g.sample_info.n, 8);
    ASSERT_EQ(g.sample_info.names.size(), 8u);
    ASSERT_EQ(g.sample_info.values.size(), 8u);
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(g.sample_info.names[k].trimmed(), entries[k].first) << k;
        EXPECT_EQ(g.sample_info.values[k].trimmed(), entries[k].second) << k;
    }
}

TEST(GenericTk0, SampleTextBeyond1024CharactersIsKeptWhole) {
    test::TempDir dir;
    // A long first entry (cut to 80 characters), then one that starts at
    // character 1026 of the file's text, past 1024 even before the line feeds
    // are put in.
    const std::string a2 = "Pad:" + std::string(1020, 'p') + "\tFar:away\t";
    GenericNumorType g;
    read_ascii_numor_tk0_generic(tk0_file(a2).write(dir, "n"), g);
    ASSERT_EQ(error_state.code, 0) << message();
    // The second entry is still found even though it starts past character 1024.
    ASSERT_EQ(g.sample_info.n, 2);
    EXPECT_EQ(g.sample_info.values[0].view(), std::string(76, 'p') + "    ");
    EXPECT_EQ(g.sample_info.names[1].trimmed(), "Far");
    EXPECT_EQ(g.sample_info.values[1].trimmed(), "away");
}

}  // namespace
}  // namespace kolt

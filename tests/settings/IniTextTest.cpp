// The settings file's INI text: values read and written by QSettings' rules, and a key set without
// disturbing anything else in the file.
#include "settings/IniText.h"

#include <gtest/gtest.h>

using namespace ardentia;

namespace {

struct EscapeCase {
    std::string value;
    std::string written;
};

TEST(IniValue, EscapedAsQSettingsWritesAStringAndReadBack) {
    const std::vector<EscapeCase> cases = {
        {"127.0.0.1:8936", "127.0.0.1:8936"},
        {"[::1]:8080", "[::1]:8080"},
        {"600000", "600000"},
        {"", ""},
        {"a;b", "\"a;b\""},
        {"a,b", "\"a,b\""},
        {"a=b", "\"a=b\""},
        {" lead", "\" lead\""},
        {"trail ", "\"trail \""},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"back\\slash", "back\\\\slash"},
        {"tab\there", "tab\\there"},
        {"line\nbreak", "line\\nbreak"},
        {std::string("\x01") + "A", "\\x1\\x41"}, // a hex digit after \x is escaped too
        {std::string("\x01") + "g", "\\x1g"},
        {"@at", "@@at"},
        {"中文", "中文"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IniEscapeValue(c.value), c.written) << c.value;
        EXPECT_EQ(IniUnescapeValue(c.written), c.value) << c.written;
    }
}

TEST(IniValue, ReadAsQSettingsReadsAString) {
    const std::vector<EscapeCase> cases = {
        {"500", "  500  "},           // blanks around a value go
        {" 500 ", "\" 500 \""},       // quoted blanks stay
        {"a b", "a b"},               // blanks inside stay
        {"ab", "\"a\"\"b\""},         // quoted pieces join
        {"A", "\\101"},               // octal escape
        {"?'", "\\?\\'"},             // C escapes
        {"x", "\\qx"},                // an unknown escape drops the byte
        {"@x", "@@x"},                // a doubled '@' is one
        {"@Invalid()", "@Invalid()"}, // a typed value stays as written, for the check to refuse
        {"ab", "a\\\nb"},             // a continued line
    };
    for (const auto& c : cases)
        EXPECT_EQ(IniUnescapeValue(c.written), c.value) << c.written;
}

TEST(IniKey, PercentEscapesAndBackslashAsQSettingsReadsThem) {
    EXPECT_EQ(IniUnescapeKey("delay_ms"), "delay_ms");
    EXPECT_EQ(IniUnescapeKey("delay%5Fms"), "delay_ms");
    EXPECT_EQ(IniUnescapeKey("%U4E2D"), "中");
    EXPECT_EQ(IniUnescapeKey("a\\b"), "a/b");
    EXPECT_EQ(IniUnescapeKey("100%"), "100%");
}

TEST(IniText, TopLevelKeysAreThoseOfGeneralAndThoseBeforeAnySection) {
    const IniText ini("first=1\n"
                      "[Grid]\n"
                      "delay_ms=7\n"
                      "[general]\n"
                      "; delay_ms=8 (a comment)\n"
                      "delay_ms = 9 ; a comment after it\n"
                      "[%General]\n"
                      "registry_host=group.example\n"
                      "[General]\n"
                      "schedule_hours=\"12\"\n"
                      "schedule_hours=24\n");
    EXPECT_EQ(ini.value("first"), "1");
    EXPECT_EQ(ini.value("delay_ms"), "9");
    // "[%General]" is a group named General, not the top level.
    EXPECT_EQ(ini.value("registry_host"), std::nullopt);
    // The last one counts.
    EXPECT_EQ(ini.value("schedule_hours"), "24");
    EXPECT_EQ(ini.value("missing"), std::nullopt);
}

TEST(IniText, QuotedValueMaySpanLinesAndHideSemicolonsAndEquals) {
    const IniText ini("[General]\n"
                      "a=\"x;y=z\"\n"
                      "b=\"one\ntwo\"\n"
                      "c=3\n");
    EXPECT_EQ(ini.value("a"), "x;y=z");
    EXPECT_EQ(ini.value("b"), "one\ntwo");
    EXPECT_EQ(ini.value("c"), "3");
}

struct EditCase {
    const char* name;
    std::string before;
    std::string after; // after setting delay_ms to 250
};

TEST(IniText, SettingAKeyChangesOnlyItsLine) {
    const std::vector<EditCase> cases = {
        {"empty file", "", "[General]\ndelay_ms=250\n"},
        {"replaced in place, comments kept",
         "; mine\n[General]\nregistry_host=h\ndelay_ms = 5 ; old\n\n[Grid]\nwidths=1, 2\n",
         "; mine\n[General]\nregistry_host=h\ndelay_ms=250 ; old\n\n[Grid]\nwidths=1, 2\n"},
        {"after the section's last key",
         "[General]\nregistry_host=h\n\n[Grid]\nstate=@ByteArray(x)\n",
         "[General]\nregistry_host=h\ndelay_ms=250\n\n[Grid]\nstate=@ByteArray(x)\n"},
        {"under an empty General header", "[Grid]\na=1\n[General]\n[Other]\nb=2\n",
         "[Grid]\na=1\n[General]\ndelay_ms=250\n[Other]\nb=2\n"},
        {"a new General section first", "[Grid]\na=1\n",
         "[General]\ndelay_ms=250\n\n[Grid]\na=1\n"},
        {"after a byte order mark", "\xEF\xBB\xBF[Grid]\na=1\n",
         "\xEF\xBB\xBF[General]\ndelay_ms=250\n\n[Grid]\na=1\n"},
        {"a last line without its end", "[General]\nregistry_host=h",
         "[General]\nregistry_host=h\ndelay_ms=250\n"},
        {"duplicates dropped", "[General]\ndelay_ms=1\nx=2\ndelay_ms=3\n",
         "[General]\nx=2\ndelay_ms=250\n"},
        {"windows line ends", "[General]\r\nregistry_host=h\r\n[Grid]\r\na=1\r\n",
         "[General]\r\nregistry_host=h\r\ndelay_ms=250\r\n[Grid]\r\na=1\r\n"},
        {"the same key in a group untouched", "[Grid]\ndelay_ms=1\n",
         "[General]\ndelay_ms=250\n\n[Grid]\ndelay_ms=1\n"},
        {"a multi-line value replaced whole", "[General]\ndelay_ms=\"1\n2\"\nz=9\n",
         "[General]\ndelay_ms=250\nz=9\n"},
    };
    for (const auto& c : cases) {
        IniText ini(c.before);
        ini.setValue("delay_ms", "250");
        EXPECT_EQ(ini.text(), c.after) << c.name;
        EXPECT_EQ(ini.value("delay_ms"), "250") << c.name;
    }
}

TEST(IniText, ALastLineLeftOpenDoesNotTakeInTheNewKey) {
    // Hand edits that end the file inside a value: what is appended after them would be read as
    // part of that value.
    const std::vector<EditCase> cases = {
        {"a trailing backslash", "[General]\ncomment=see C:\\temp\\\n",
         "[General]\ndelay_ms=250\ncomment=see C:\\temp\\\n"},
        {"a trailing backslash without an end of line", "[General]\ncomment=C:\\",
         "[General]\ndelay_ms=250\ncomment=C:\\"},
        {"an open quote", "[General]\nname=\"abc\n", "[General]\ndelay_ms=250\nname=\"abc\n"},
        {"an open quote before any section", "name=\"abc", "delay_ms=250\nname=\"abc"},
        {"the General header itself left open", "[Grid]\na=1\n[General]\\\n",
         "[General]\ndelay_ms=250\n\n[Grid]\na=1\n[General]\\\n"},
        {"an open line in another section", "[General]\nx=1\n[Grid]\na=\"1\n",
         "[General]\nx=1\ndelay_ms=250\n[Grid]\na=\"1\n"},
    };
    for (const auto& c : cases) {
        const IniText before(c.before);
        IniText ini(c.before);
        ini.setValue("delay_ms", "250");
        EXPECT_EQ(ini.text(), c.after) << c.name;
        EXPECT_EQ(ini.value("delay_ms"), "250") << c.name;
        for (const std::string& key : before.keys())
            EXPECT_EQ(ini.value(key), before.value(key)) << c.name << ": " << key;
    }
}

TEST(IniText, ValueWrittenWithEscapesReadsBack) {
    IniText ini("[General]\nregistry_host=old\n");
    ini.setValue("registry_host", "a;b \"c\"");
    EXPECT_EQ(ini.text(), "[General]\nregistry_host=\"a;b \\\"c\\\"\"\n");
    EXPECT_EQ(IniText(ini.text()).value("registry_host"), "a;b \"c\"");
}

} // namespace

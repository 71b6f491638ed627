#include "CommandLine.h"

#include <gtest/gtest.h>

TEST(CommandLine, OnlyTheFirstArgumentCounts)
{
    struct Case {
        QStringList args;
        StartMode mode;
    };
    const Case cases[] = {
        {{"prog"}, StartMode::Normal},
        {{"prog", "-copy"}, StartMode::Copy},
        {{"prog", "-debug"}, StartMode::Debug},
        {{"prog", "-copy", "-bogus"}, StartMode::Copy}, // later arguments are ignored
        {{"prog", "-debug", "-copy"}, StartMode::Debug},
        {{"prog", "-COPY"}, StartMode::Usage},
        {{"prog", "copy"}, StartMode::Usage},
        {{"prog", "--copy"}, StartMode::Usage},
        {{"prog", ""}, StartMode::Usage},
        {{"prog", "-bogus", "-copy"}, StartMode::Usage},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ParseCommandLine(c.args), c.mode) << c.args.join(' ').toStdString();
}

TEST(CommandLine, UsageTextIsExact)
{
    EXPECT_EQ(UsageText().toStdString(), "Использование:\r\n"
                                         "     cpl_orni415.exe [-комманда]\r\n\r\n"
                                         "Комманды:\r\n"
                                         "     -copy : позволяет запускать несколько копий программы;\r\n"
                                         "     -debug : активировать режим отладки;\r\n");
}

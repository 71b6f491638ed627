// The main of test programs without widgets that read the user's folders.
#include "PrivateHome.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    PrivateHome home;
    if (!home.ok())
        return 2;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

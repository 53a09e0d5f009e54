#include "shell/pointer_press.h"

#include <gtest/gtest.h>

namespace lurvik::desktop {
namespace {

TEST(PointerPress, OnlyAHeldSinglePrimaryPressMovesTheWindowOnce) {
    PointerPress press;
    EXPECT_EQ(press.take_held(), std::nullopt);

    press.pressed(1, true, 100, 20, 5);
    press.moved(9);
    EXPECT_EQ(press.take_held(), (HeldPress{1, 100, 20, 9}));
    // The move took it: a second ask (the page asking again) finds none.
    EXPECT_EQ(press.take_held(), std::nullopt);

    // Released before the page asked: the window manager would keep moving the window.
    press.pressed(1, true, 100, 20, 12);
    press.released(1);
    EXPECT_EQ(press.take_held(), std::nullopt);

    // Another button's release leaves the primary press held.
    press.pressed(1, true, 50, 10, 20);
    press.released(3);
    EXPECT_EQ(press.take_held(), (HeldPress{1, 50, 10, 20}));

    // Secondary presses and the second press of a double click start nothing.
    press.pressed(3, true, 1, 1, 30);
    EXPECT_EQ(press.take_held(), std::nullopt);
    press.pressed(1, false, 1, 1, 31);
    EXPECT_EQ(press.take_held(), std::nullopt);
}

}  // namespace
}  // namespace lurvik::desktop

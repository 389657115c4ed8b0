// SPDX-License-Identifier: MIT
#include "AllocatedSpaceCount.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

TEST(AllocatedSpaceCountTest, RemembersNoMoreLinkedFilesThanItsBoundAndMakesRoomAsTheirNamesAllCome)
{
    // Fakes the stat result of a regular file on device 7 with the given inode and link count;
    // every field not set here stays zero.
    const auto linked = [](ino_t inode, nlink_t links) {
        struct stat status {
        };
        status.st_mode = S_IFREG | 0644;
        status.st_dev = 7;
        status.st_ino = inode;
        status.st_nlink = links;
        // st_blocks counts 512-byte units: 8 × 512 = 4096, the bytes each counted name expects.
        status.st_blocks = 8; // 4 KiB
        return status;
    };
    // With a bound of 2, inodes 1 and 2 fill it, so 3 is counted on both its names; once the last
    // name of 1 is seen its slot frees and 4 takes it.
    AllocatedSpaceCount space(2);
    const struct {
        ino_t inode;
        nlink_t links;
        quint64 counted;
        const char *why;
    } names[] = {
        {1, 2, 4096, "first name of 1: remembered"},
        {2, 3, 4096, "first name of 2: remembered, the bound reached"},
        {3, 2, 4096, "first name of 3: counted, not remembered"},
        {3, 2, 4096, "3 was not remembered: counted again"},
        {1, 2, 0, "last name of 1: counted already, and forgotten"},
        {4, 2, 4096, "first name of 4: remembered in the room 1 left"},
        {4, 2, 0, "last name of 4"},
        {2, 3, 0, "second name of 2"},
        {2, 3, 0, "last name of 2"},
        {5, 1, 4096, "a file of one name is never remembered"},
    };
    // Rows run in order, since each expectation depends on what the earlier rows left remembered.
    for (const auto &name : names)
        EXPECT_EQ(space.bytesOf(linked(name.inode, name.links)), name.counted) << name.why;
}

} // namespace

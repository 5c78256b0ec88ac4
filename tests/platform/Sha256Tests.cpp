// SHA-256 of whole files through the system's digest.
#include "platform/Sha256.h"
#include "support/TempFolder.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

TEST (Sha256, DigestsStreamedFiles)
{
    test::TempFolder tmp;
    auto empty = tmp / "empty";
    empty.create();
    EXPECT_EQ (hub::Sha256::ofFile (empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    auto abc = tmp / "abc";
    abc.replaceWithText ("abc");
    EXPECT_EQ (hub::Sha256::ofFile (abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // Larger than one read block and not a multiple of it; compared with the framework's digest.
    juce::MemoryBlock data;
    juce::Random rng (42);
    data.setSize ((1 << 20) * 3 + 12345);
    rng.fillBitsRandomly (data.getData(), data.getSize());
    auto big = tmp / "big.bin";
    big.replaceWithData (data.getData(), data.getSize());
    EXPECT_EQ (hub::Sha256::ofFile (big), juce::SHA256 (data).toHexString());

    EXPECT_EQ (hub::Sha256::ofFile (tmp / "missing"), "");
    EXPECT_EQ (hub::Sha256::ofFile (tmp.dir), "");
}

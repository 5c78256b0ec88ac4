// The built-in product table.
#include "manager/ProductTable.h"

#include <gtest/gtest.h>

TEST (ProductTableRows, LookupIsExact)
{
    // all() hands back one shared table: a second call yields the same address, so a caller may
    // keep references to its rows.
    const auto& all = hub::ProductTable::all();
    ASSERT_EQ (all.size(), 3u);
    EXPECT_EQ (&all, &hub::ProductTable::all());
    EXPECT_EQ (all[0].key + "," + all[1].key + "," + all[2].key, "grumbot-2,grumbot-lite,hissmoth");
    EXPECT_EQ (hub::ProductTable::byKey ("grumbot-2"), &all[0]);
    // byKey compares the key text exactly, so a change of case, a trailing space, the empty key
    // and a bundle id each give nullptr.
    for (auto key : { "Grumbot-2", "grumbot-2 ", "", "de.tarvo.grumbot2" })
        EXPECT_EQ (hub::ProductTable::byKey (key), nullptr) << key;
}

TEST (ProductTableRows, BundleIdsInTableOrder)
{
    // bundleIds lists the rows' ids in the same order as all(), one per row.
    EXPECT_EQ (hub::ProductTable::bundleIds().joinIntoString (","), "de.tarvo.grumbot2,de.tarvo.grumbotlite,de.tarvo.hissmoth");
}

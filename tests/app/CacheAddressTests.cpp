// Cache files named by ids the catalog allows but an address cannot carry as they are:
// the state document percent-encodes the file name, the page asks for exactly that,
// and the resource provider decodes it back to the cached file.

#include "app/ManagerWindow.h"
#include "support/CacheAddressCases.h"
#include "support/ManagerRig.h"

TEST (CacheAddresses, TheProviderServesWhatTheStateDocumentNames)
{
    // A non-ASCII character built from its UTF-8 bytes, so the notice id holds bytes that must be
    // percent-encoded in an address.
    const auto e = juce::String::fromUTF8 ("\xc3\xa9");
    // Each case pairs a catalog id with the encoded form expected in the address.
    const auto cases = test::cacheAddressCases();
    const auto noticeId = "f" + e + "te-sale";

    test::ManagerRig rig;
    juce::Array<juce::var> products;
    for (auto& c : cases)
    {
        // Each DynamicObject is reference-counted by the var that wraps it, so no delete is
        // needed.
        auto* p = new juce::DynamicObject();
        p->setProperty ("id", c.id);
        products.add (juce::var (p));
        // The mascot picture and module are written under the raw id, so serving them proves the
        // address is decoded back to that exact file name.
        test::writeFile (rig.appData.getChildFile ("mascots").getChildFile (c.id + ".svg"), "<svg id='" + c.id + "'/>");
        test::writeFile (rig.appData.getChildFile ("mascots").getChildFile (c.id + ".mjs"), "// " + c.id);
    }
    auto* notice = new juce::DynamicObject();
    notice->setProperty ("id", noticeId);
    notice->setProperty ("image", "https://localhost/b.svg");
    auto* catalog = new juce::DynamicObject();
    catalog->setProperty ("products", products);
    catalog->setProperty ("notices", juce::Array<juce::var> { juce::var (notice) });
    rig.loadCatalog (juce::JSON::toString (juce::var (catalog), true));
    test::writeFile (rig.appData.getChildFile ("banners").getChildFile (noticeId + ".svg"), "<svg id='banner'/>");

    const auto mascots = rig.logic->folders().mascots();
    const auto banners = rig.logic->folders().banners();
    // Looks an address up the way the page would ask for it; a missing resource turns into the
    // text <not found>, so a failed comparison shows why.
    const auto served = [&] (const juce::String& address)
    {
        const auto r = ManagerWindow::serveResource (address, mascots, banners);
        return r ? juce::String::fromUTF8 (reinterpret_cast<const char*> (r->data.data()), (int) r->data.size())
                 : juce::String ("<not found>");
    };

    const auto state = rig.logic->describeState();
    const auto* list = state["products"].getArray();
    ASSERT_NE (list, nullptr);
    // Products come back in catalog order, so entry i of the list belongs to cases[i].
    ASSERT_EQ (list->size(), (int) std::size (cases));
    for (int i = 0; i < list->size(); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.id.toStdString());
        const auto& p = list->getReference (i);
        EXPECT_EQ (p["id"].toString(), c.id);
        const auto svg = p["mascot"].toString();
        const auto mjs = p["mascotModule"].toString();
        // Only the prefix is checked because the ?v= value varies; the served checks below show
        // the provider looks past the query.
        EXPECT_TRUE (svg.startsWith ("/mascots/" + juce::String (c.encoded) + ".svg?v=")) << svg;
        EXPECT_TRUE (mjs.startsWith ("/mascots/" + juce::String (c.encoded) + ".mjs?v=")) << mjs;
        EXPECT_EQ (served (svg), "<svg id='" + c.id + "'/>");
        EXPECT_EQ (served (mjs), "// " + c.id);
    }

    const auto image = state["notice"]["image"].toString();
    EXPECT_TRUE (image.startsWith ("/banners/f%C3%A9te-sale.svg?v=")) << image;
    EXPECT_EQ (served (image), "<svg id='banner'/>");
}

// The documents the native functions hand to the page, built from the manager's
// values: keys, their order and their types.
#include "app/NativeFunctions.h"

#include <gtest/gtest.h>

namespace
{
    // Joins a document's property names in their stored order, so one string checks both which
    // keys exist and the order they were set in; a var with no dynamic object gives the empty
    // string.
    juce::String keysOf (const juce::var& doc)
    {
        juce::StringArray keys;
        if (auto* o = doc.getDynamicObject())
            for (auto& p : o->getProperties())
                keys.add (p.name.toString());
        return keys.joinIntoString (",");
    }

    // Writes on one line, so a whole document, with its key order and number formatting, can be
    // compared with a single literal.
    juce::String json (const juce::var& v) { return juce::JSON::toString (v, true); }
}

TEST (PageDocuments, InstallStateBeforeAnyJob)
{
    // A default-constructed progress is the state before any job has run.
    const auto doc = NativeFunctions::installState (hub::InstallProgress());
    EXPECT_EQ (keysOf (doc), "stage,running,product,version,file,received,total,fraction,attempt,message,error,delivered,exitCode");

    EXPECT_EQ (doc["stage"].toString(), "idle");
    EXPECT_TRUE (doc["running"].isBool());
    EXPECT_FALSE ((bool) doc["running"]);
    // The keys were already shown to be present, so these read as empty text rather than as
    // missing values.
    for (auto* k : { "product", "version", "file", "message", "error", "delivered" })
        EXPECT_EQ (doc[k].toString(), "") << k;
    EXPECT_EQ ((int) doc["received"], 0);
    EXPECT_EQ ((int) doc["total"], 0);
    // In the idle state both fraction and exitCode read -1, while received, total and attempt read
    // 0.
    EXPECT_EQ ((double) doc["fraction"], -1.0);
    EXPECT_EQ ((int) doc["attempt"], 0);
    EXPECT_EQ ((int) doc["exitCode"], -1);
}

TEST (PageDocuments, InstallStateOfARunningAndAFinishedJob)
{
    hub::InstallProgress p;
    p.stage = hub::InstallProgress::downloading;
    p.product = "grumbot-2";
    p.version = "2.0";
    p.file = "Grumbot.pkg";
    p.received = 50;
    p.total = 200;
    p.attempt = 2;
    p.message = "Downloading Grumbot.pkg";
    // 50 of 200 bytes gives a fraction of 0.25; running is true for the downloading stage, and
    // error, delivered and exitCode keep their empty or -1 values.
    EXPECT_EQ (json (NativeFunctions::installState (p)),
               R"({"stage": "downloading", "running": true, "product": "grumbot-2", "version": "2.0", "file": "Grumbot.pkg", )"
               R"("received": 50, "total": 200, "fraction": 0.25, "attempt": 2, "message": "Downloading Grumbot.pkg", )"
               R"("error": "", "delivered": "", "exitCode": -1})");

    // received and total are still 50 and 200, yet the done stage reports a fraction of 1.0 and
    // running false, so the stage decides both.
    p.stage = hub::InstallProgress::done;
    p.delivered = "/home/u/Downloads/Grumbot.pkg";
    const auto done = NativeFunctions::installState (p);
    EXPECT_EQ (done["stage"].toString(), "done");
    EXPECT_FALSE ((bool) done["running"]);
    EXPECT_EQ ((double) done["fraction"], 1.0);
    EXPECT_EQ (done["delivered"].toString(), "/home/u/Downloads/Grumbot.pkg");
}

TEST (PageDocuments, RemovalPlanListsUserPathsFirst)
{
    hub::RemovalPlan plan;
    plan.systemScope.add (juce::File ("/Library/Audio/Plug-Ins/VST3/Grumbot.vst3"));
    plan.userScope.add (juce::File ("/Users/me/Library/Audio/Plug-Ins/Components/Grumbot.component"));
    plan.skipped.add ("/Users/me/Library/Audio/Plug-Ins/VST3/Linked.vst3 (is a link, not a plug-in)");

    // count is 2 because only the user and system paths are counted, not the one skipped entry;
    // needsPassword is true here, where one path is system-wide.
    const auto doc = NativeFunctions::removalPlan (hub::Outcome<hub::RemovalPlan>::success (plan));
    EXPECT_EQ (keysOf (doc), "count,needsPassword,paths,skipped");
    EXPECT_EQ ((int) doc["count"], 2);
    EXPECT_TRUE ((bool) doc["needsPassword"]);
    ASSERT_EQ (doc["paths"].size(), 2);
    EXPECT_EQ (doc["paths"][0].toString(), "/Users/me/Library/Audio/Plug-Ins/Components/Grumbot.component") << "user paths come first";
    EXPECT_EQ (doc["paths"][1].toString(), "/Library/Audio/Plug-Ins/VST3/Grumbot.vst3");
    EXPECT_EQ (doc["skipped"].size(), 1);

    // A failed plan reduces to a count of 0: no paths, skipped or needsPassword keys, and the
    // failure text is not passed on.
    EXPECT_EQ (json (NativeFunctions::removalPlan (hub::Outcome<hub::RemovalPlan>::failure ("This product is not known to the app"))),
               "{\"count\": 0}");
}

TEST (PageDocuments, RemovalResultRefusalsAndAcknowledgements)
{
    // failed is written as an empty array, not left out, even when nothing was tried.
    EXPECT_EQ (json (NativeFunctions::removalResult (hub::Uninstall::Result::unknownProduct())),
               "{\"ok\": false, \"cancelled\": false, \"removed\": 0, \"message\": \"This product is not known to the app\", \"failed\": []}");

    hub::Uninstall::Result r;
    r.ok = true;
    r.removed = 2;
    r.message = "Grumbot removed (2 copies)";
    r.failed.add ("/x.vst3 (not a plug-in bundle)");
    // ok and failed are independent: ok stays true although one path is listed as failed.
    EXPECT_EQ (json (NativeFunctions::removalResult (r)),
               "{\"ok\": true, \"cancelled\": false, \"removed\": 2, \"message\": \"Grumbot removed (2 copies)\", \"failed\": [\"/x.vst3 (not a plug-in bundle)\"]}");

    // There are two acknowledgement shapes, {ok: true} and {ok: false, error}; acknowledgementOf
    // maps a juce::Result onto exactly these.
    EXPECT_EQ (json (NativeFunctions::acknowledgement()), "{\"ok\": true}");
    EXPECT_EQ (json (NativeFunctions::refusal ("No update ready")), "{\"ok\": false, \"error\": \"No update ready\"}");
    EXPECT_EQ (json (NativeFunctions::acknowledgementOf (juce::Result::ok())), "{\"ok\": true}");
    EXPECT_EQ (json (NativeFunctions::acknowledgementOf (juce::Result::fail ("No update ready"))),
               "{\"ok\": false, \"error\": \"No update ready\"}");
    // A started job adds the version it started with; a failed start uses the same error key as a
    // refusal.
    EXPECT_EQ (json (NativeFunctions::jobStart (hub::Outcome<juce::String>::success ("2.0"))), "{\"ok\": true, \"version\": \"2.0\"}");
    EXPECT_EQ (json (NativeFunctions::jobStart (hub::Outcome<juce::String>::failure ("There is no released version yet"))),
               "{\"ok\": false, \"error\": \"There is no released version yet\"}");
    // The braced triple fills ok, fromCache and message in that order.
    EXPECT_EQ (json (NativeFunctions::refreshResult ({ true, true, "Offline - showing last known state" })),
               "{\"ok\": true, \"fromCache\": true, \"message\": \"Offline - showing last known state\"}");
}

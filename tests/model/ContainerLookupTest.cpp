/*
 * Builds one small tree by hand and checks what GetContainerAndObject answers for its nodes and
 * for two objects that were never filed. The nodes are linked from the top down, a table pairs
 * each with the root expected for it, and the last step repeats one lookup after the patient has
 * been taken out.
 */
#include "model/ContainerLookup.h"

#include "TestNodes.h"

#include <gtest/gtest.h>

namespace {

TEST(ContainerLookup, RootByNodeKind)
{
    auto container = std::make_shared<TestLevel>(CollectionTypeContainer);
    auto patient = std::make_shared<TestLevel>(CollectionTypePatient);
    auto study = std::make_shared<TestLevel>(CollectionTypeStudy);
    auto series = std::make_shared<TestLevel>(CollectionTypeSeries);
    auto image = std::make_shared<TestDicomObject>(u"/a/1.dcm");
    auto report = std::make_shared<TestDicomObject>(u"/a/2.dcm", CollectionTypeStructuredReport);
    auto loose = std::make_shared<TestDicomObject>(u"/a/3.dcm");
    auto picture = std::make_shared<TestDicomObject>(u"/a/p.png", CollectionTypeCommonImage);
    container->Add(patient);
    patient->Add(study);
    study->Add(series);
    series->Add(image);
    series->Add(report);

    struct Case {
        const char* name;
        CCollectionObject* node;
        CCollectionObject* root;
    } cases[] = {
        {"image in a full tree", image.get(), container.get()},
        {"report in a full tree", report.get(), container.get()},
        {"object in no series", loose.get(), nullptr},
        {"ordinary picture", picture.get(), picture.get()},
        {"series", series.get(), nullptr},
        {"study", study.get(), nullptr},
        {"patient", patient.get(), nullptr},
        {"container", container.get(), nullptr},
    };
    for (const Case& c : cases) {
        const ContainerAndObject answer = GetContainerAndObject(c.node);
        EXPECT_EQ(answer.root, c.root) << c.name;
        // The node asked about comes back as the object in each case, also where the root is null.
        EXPECT_EQ(answer.object, c.node) << c.name;
    }

    // A patient that is not (or no longer) in a container.
    container->RemoveChild(patient.get());
    // The test's own shared pointers keep the detached branch alive, so the lookup still starts
    // from a valid image.
    EXPECT_EQ(GetContainerAndObject(image.get()).root, nullptr);
}

} // namespace

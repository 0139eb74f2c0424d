// The people controller: one people model for the run, following the open profile.

#include "people/PeopleController.h"

#include "TestSupport.h"
#include "library/Library.h"
#include "people/FaceStore.h"

using namespace brc;
using namespace brc::test;

TEST(PeopleController, ThePeopleModelIsMadeOnceAndFollowsTheOpenProfile)
{
    TempFolder support;
    Library library(support.path());
    library.setPerson("anna");
    PeopleController people{[](const QString&, const QString&) {}};
    EXPECT_EQ(people.faceStore(), nullptr);

    people.attachLibrary(library);
    FaceStore* faces = people.faceStore();
    ASSERT_NE(faces, nullptr);
    EXPECT_EQ(faces->profile(), "anna");
    // A second attach must hand back the same store, as the pointer taken before stays in use.
    people.attachLibrary(library);
    EXPECT_EQ(people.faceStore(), faces);

    // Nothing is attached again here: the store must follow through the library alone, and a
    // closed profile leaves it alive with an empty name.
    library.setPerson("bob");
    EXPECT_EQ(faces->profile(), "bob");
    library.setProfileOpen(false);
    EXPECT_EQ(faces->profile(), "");
}

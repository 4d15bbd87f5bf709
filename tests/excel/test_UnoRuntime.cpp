// The UNO run-time under the layer, where the layer relies on more than the
// run-time itself promises: a caught exception stays convertible however
// many other types the office's calls have described since.
#include "excel/Internal.h"
#include "support/OfficeFixture.h"

#include <com/sun/star/reflection/TypeDescriptionSearchDepth.hpp>
#include <com/sun/star/reflection/XTypeDescriptionEnumerationAccess.hpp>
#include <com/sun/star/uno/TypeClass.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <gtest/gtest.h>
#include <typelib/typedescription.hxx>

namespace {

using namespace com::sun::star;

// The run-time's own interface through which every failed office call's
// exception becomes a value: its method, as the run-time looks it up while
// converting. Found only while its description lives.
bool RethrowDescribed() {
    return uno::TypeDescription(rtl::OUString("cppuhelper.detail.XExceptionThrower::rethrowException"))
        .is();
}

TEST(UnoRuntime, TheExceptionConversionStaysDescribedAfterManyOtherTypes) {
    ASSERT_TRUE(testsupport::Office().IsRunning());
    // The type library keeps a few hundred recently described types; the
    // office's calls describe thousands over a session. Every interface of
    // the office's API, described once, pushes out whatever it kept before.
    const uno::Reference<uno::XComponentContext> local =
        excel::detail::LocalUnoRuntime(QStringLiteral(CORVIDA_OFFICE_PROGRAM_DIR));
    uno::Reference<reflection::XTypeDescriptionEnumerationAccess> types;
    local->getValueByName("/singletons/com.sun.star.reflection.theTypeDescriptionManager") >>= types;
    ASSERT_TRUE(types.is());
    uno::Sequence<uno::TypeClass> classes(2);
    classes.getArray()[0] = uno::TypeClass_INTERFACE;
    classes.getArray()[1] = uno::TypeClass_STRUCT;
    const uno::Reference<reflection::XTypeDescriptionEnumeration> all =
        types->createTypeDescriptionEnumeration("com.sun.star", classes,
                                                reflection::TypeDescriptionSearchDepth_INFINITE);
    int described = 0;
    while (all->hasMoreElements()) {
        uno::TypeDescription type(all->nextTypeDescription()->getName());
        if (type.is()) {
            type.makeComplete();
            ++described;
        }
    }
    ASSERT_GT(described, 1000);
    EXPECT_TRUE(RethrowDescribed())
        << "two threads converting exceptions at once could find no description: one "
           "lets go of it while the other looks it up";
}

} // namespace

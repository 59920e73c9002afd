// The saved pages and MealMaster files of the import tests.
#pragma once

#include "tests/support/TestSupport.h"

#include <QByteArray>
#include <QString>

namespace smulo::app::test {

inline QString ImportDataPath(const char *name)
{
    return QStringLiteral(SMULO_IMPORT_TEST_DATA "/") + QString::fromLatin1(name);
}

inline QByteArray ImportData(const char *name)
{
    return QByteArray::fromStdString(smulo::test::ReadWholeFile(ImportDataPath(name).toStdString()));
}

} // namespace smulo::app::test

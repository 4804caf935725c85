// Norvale's entry point. The application shell is not built yet: for now the program reports
// its version and which parts of the recorder it holds.
#include "platform/core/Logger.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Norvale"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("norvale.org"));
    std::printf("Norvale %s\n", NORVALE_VERSION);
    std::printf("The recording engine and editor are built as libraries; the desktop application "
                "shell is not part of this build yet.\n");
    return 0;
}

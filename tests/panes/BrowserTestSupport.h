#pragma once
// Generated patients for the browser tests: three patients (a woman with two
// studies on different dates, a man whose study has no date, one of no
// stated sex), written as small CT files with DCMTK.
#include <QString>
#include <QStringList>

#include <ostream>
#include <string>

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

struct BrowserFileFields {
    std::string patientId;
    std::string patientName;
    std::string sex; // empty: none
    std::string studyUid;
    std::string studyDate;
    std::string studyTime;
    std::string studyDescription;
    std::string seriesUid;
    std::string seriesDescription;
    int seriesNumber = 1;
    int instanceNumber = 1;
    int frames = 1;
};

bool WriteBrowserFile(const QString& path, const BrowserFileFields& fields);

struct ThreePatients {
    QString folder;
    int objects = 0;
    QStringList smithStudy2019; // files of the woman's first study (3 series)
    QStringList jonesFiles;     // the man's undated study
};
// 2019 study of SMITH^ANNA: 3 series of 2 images; her 2020 study: 1 image;
// JONES^BOB, undated: 2 images; DOE^CHRIS, 2019: 1 image.
ThreePatients WriteThreePatients(const QString& name);

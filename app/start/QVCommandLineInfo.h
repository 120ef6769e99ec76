#pragma once
// What one start of the program (or the command line a second start hands
// over) asks for: files to open, one unattended operation with its values,
// a node query, or the same requests as a "quorvantis://" URL.
//
// Only "-" starts a switch. A value belongs to the last switch when that
// switch takes values; every other plain argument is a file to open, and
// they are opened together as one list. Paths pass unchanged (a leading or
// trailing "/" is part of the path); relative ones resolve against the
// working folder of the start that gave them.
#include <QString>
#include <QStringList>

#include <string>

class CQVCommandLineInfo
{
public:
    enum Operation {
        OpNone,
        OpFd,
        OpScanAndCopy,
        OpScanCDAndCopy,
        OpScanAndConvert,
        OpAnonymize,
        OpPacsQuery,
        OpImportToDatabase,
        OpScanAndConvertToDicom,
    };

    // Parses the arguments that follow the program path, in order.
    // `workingFolder` is where relative paths start (empty: the process's).
    void ParseArguments(const QStringList& arguments, const QString& workingFolder = QString());
    // One argument; a switch comes without its leading "-". A URL argument
    // is read as its parameter pairs and is never a file.
    void ParseParam(const QString& param, bool isSwitch, bool last);
    // One switch or value of the program's own; answers whether a value was
    // taken by the last switch.
    bool ParseOption(QString text, bool isSwitch);

    // Picture, video and text format codes of m_strFormat: "jpeg" 0, "png" 1,
    // "bmp" 2, "gif" 3, "tiff" 4, "wmf" 5, "wmv" 6, "avi" 7, "mp4" 8, "txt" 9,
    // "csv" 10; anything else 0.
    int ParseFormat() const;
    // Whether m_strFormat asks for a format: none given, one of the words
    // above, or "jpg" or "tif", which write JPEG pictures too. Any other word
    // is a typing error a run refuses rather than writing JPEG pictures.
    bool IsKnownFormat() const;
    // The words of ParseFormat in its order, as a user reads them:
    // "jpeg, png, ..., txt or csv".
    static QString FormatWords();
    // "all" 0, "anonymous" 1, "none" 2; anything else 0.
    int ParseOverlay() const;

    // The plain files to open and the "fd" paths, made absolute.
    QStringList FilesToOpen() const;
    QStringList FdPathsToOpen() const;
    // A path of this command line made absolute against its working folder.
    QString ResolvePath(const QString& path) const;

    Operation m_nOperation = OpNone;
    QString m_strLastSwitch;
    // "in": the input folder (the mounted discs for "scanCDAndCopy").
    QStringList m_inPaths;
    QString m_strOut;
    QString m_strFormat;
    QString m_strPacsTag; // eight hexadecimal digits, group then element
    QString m_strPacsValue;
    QString m_strPacsAETitle;
    QString m_strPacsServer; // AE title, host, port and retrieve method joined by ":"
    QString m_strOverlay;
    QString m_strDatabase;
    QStringList m_fdPaths;
    bool m_bFullScreen = false;
    bool m_bShowUI = false;
    bool m_bFromUrl = false;
    bool m_bCopyFiles = false;
    // Any argument that is not a switch was given (a file, a value, a URL):
    // a hand-over then carries the command line out in its new window.
    bool m_bHasPlainArgument = false;
    // Plain arguments no value switch took, in order, as given.
    QStringList m_files;
    QString m_workingFolder;

private:
    void ParseUrl(const QString& url);
    // The decoded "value" of a link (raw: as the link has it).
    QString ValueOfLink(const std::string& raw) const;
};

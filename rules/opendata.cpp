#include "rules/opendata.h"

std::optional<std::string> OpenedDataFile::ProblemText() const {
    if (loadFailure) {
        return loadFailure->message;
    }
    if (dataProblem) {
        return dataProblem->text;
    }
    return std::nullopt;
}

OpenedDataFile OpenDataFile(const std::string& path, bool bPartial) {
    OpenedDataFile file;
    CDataStream stream;
    if (!LoadDataStream(stream, path.c_str(), file.entries)) {
        file.loadFailure = LoadFailure{GetErrorText(), GetErrorReason(), GetErrorNumber(),
                                       GetLoadStop(), GetErrorMessage()};
    }
    file.nFileSize = stream.Size();
    if (file.loadFailure && (!bPartial || file.loadFailure->stop.part == LoadPart::kNotOpened)) {
        file.dataProblem = DataProblem{DataProblemKind::kFailed, file.loadFailure->text};
        return file;
    }
    file.dataProblem = file.data.Open(stream);
    return file;
}

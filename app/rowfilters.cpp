#include "app/rowfilters.h"

#include "core/codepage.h"
#include "core/collate.h"
#include "core/errors.h"
#include "ui/filedialogs.h"

namespace quembry {

std::optional<ExclusionFilter> readExclusionFilter(const std::string& pathUtf8)
{
    if (pathUtf8.empty())
        return std::nullopt;
    ExclusionsRead read = Exclusions::read(pathFromQString(QString::fromStdString(pathUtf8)));
    if (!read.problems.empty()) {
        std::string text;
        for (const ExclusionProblem& problem : read.problems)
            text += (text.empty() ? "" : "\n") + problem.message;
        throw Error(text);
    }
    return ExclusionFilter(std::move(read.exclusions));
}

AddressForm addressForm(AddressOption option)
{
    switch (option) {
    case AddressOption::Origin:
        return AddressForm::Origin;
    case AddressOption::Host:
        return AddressForm::Host;
    case AddressOption::Full:
        break;
    }
    return AddressForm::Full;
}

std::optional<ResultRow> WrittenRows::take(const ResultRow& row)
{
    ResultRow written = row;
    written.target = addressInForm(row.target, form_);
    const std::string ansi = ansiFromUtf8(written.target);
    if (unique_ && !seen_.insert(TextCollator::sortKey(ansi)).second)
        return std::nullopt;
    if (onePerSite_ && !sites_.firstOfSite(ansi))
        return std::nullopt;
    return written;
}

} // namespace quembry

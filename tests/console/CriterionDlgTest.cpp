// The Criterion dialog: the variables by service kind, the comparisons by type, and criteria made
// through it as the engine's own criterion tests judge them (a parsed web request among them).

#include "console/dialogs/CriterionDlg.h"
#include "engine/access/CachePurgeCriterion.h"
#include "proxies/web/WWWVariables.h"
#include "tests/console/ConsoleTestKit.h"
#include "tests/support/FakeRequest.h"

#include <QComboBox>

#include <gtest/gtest.h>

namespace {

// Null when the control is missing or is not a QComboBox; callers dereference the result without
// checking.
QComboBox* Combo(QWidget* dialog, int id) { return qobject_cast<QComboBox*>(FindControl(dialog, id)); }

// An ASSERT here returns only from this helper, not from the calling test, when no item has the
// text; the test then goes on with the combo unchanged.
void Choose(QWidget* dialog, int id, const char* text) {
    QComboBox* combo = Combo(dialog, id);
    ASSERT_GE(combo->findText(text), 0) << text;
    combo->setCurrentIndex(combo->findText(text));
}

// A new criterion made with the dialog: variable, comparison and value chosen, then OK.
CRef<CRequestCriterion> Make(int kind, const char* variable, const char* comparison, const char* value,
                             int notButton = 1174, const char* header = "") {
    // The variable is chosen first because the comparisons offered follow its type, as the second
    // test checks. The value and header are then typed, and notButton is clicked: 1174 by default,
    // while 1175 gives the negated criterion the third test uses. Control 1 is OK, and
    // TakeNewCriterion hands over the criterion that was made.
    CCriterionDlg dialog(kind);
    Choose(&dialog, 1179, variable);
    Choose(&dialog, 1176, comparison);
    SetControlText(&dialog, 1177, value);
    SetControlText(&dialog, 1178, header);
    ClickControl(&dialog, notButton);
    ClickControl(&dialog, 1);
    return dialog.TakeNewCriterion();
}

// A value source over one parsed web request. The constructor expects the parse's result code to
// be 1, and GetValue and GetVariable both read from the parsed request.
struct WebRequest : CRequestValueSource {
    explicit WebRequest(std::string_view head) { EXPECT_EQ(ParseResultCode(ParseRequest(head, {}, {}, request)), 1); }
    void GetValue(DWORD index, CNVDataObject& data) override { GetWebRequestValue(request, index, data); }
    void GetVariable(const std::string& name, CNVDataObject& d) override { GetWebRequestVariable(request, name, d); }
    CWWWRequest request;
};

TEST(CriterionDialog, VariablesOfferedByServiceKind) {
    // none omits 2 and 3 from servers' 0 to 11. plus puts servers ahead of the extra values, so
    // kind 3 expects 0 to 11 followed by 19.
    const std::vector<DWORD> none = {0, 1, 4, 5, 6, 7, 8, 9, 10, 11}, servers = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    auto plus = [&](std::vector<DWORD> more) {
        more.insert(more.begin(), servers.begin(), servers.end());
        return more;
    };
    const std::pair<int, std::vector<DWORD>> cases[] = {
        {0, none},
        {1, servers},
        {2, plus({12, 13, 14, 15, 16, 17, 18})},
        {3, plus({19})},
        {5, plus({20})},
        {7, plus({22, 23, 24})},
        {9, none},
        {11, plus({21})},
        {-1, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
    };
    // For each kind, the item data of the variable combo must equal the expected list in order.
    // Only kind -1 makes a CCachePurgeCriterion, and its default variable is "URL" rather than
    // "Client IP number".
    for (const auto& [kind, offered] : cases) {
        CCriterionDlg dialog(kind);
        std::vector<DWORD> shown;
        for (int i = 0; i < Combo(&dialog, 1179)->count(); ++i)
            shown.push_back(Combo(&dialog, 1179)->itemData(i).value<DWORD>());
        EXPECT_EQ(shown, offered) << kind;
        EXPECT_EQ(dialog.GetCriterion()->IsKindOf(RUNTIME_CLASS(CCachePurgeCriterion)), kind == -1) << kind;
        EXPECT_EQ(Combo(&dialog, 1179)->currentText(), kind == -1 ? "URL" : "Client IP number");
        EXPECT_EQ(Combo(&dialog, 1176)->currentText(), "equals");
    }
}

TEST(CriterionDialog, ComparisonsFollowTheVariableTypeAndTheHeaderNameIsAlwaysKept) {
    const QStringList numeric = {"equals", "greater than", "less than"};
    const QStringList text = {"equals", "contains", "begins with", "ends with", "is empty"};
    const std::tuple<int, const char*, QStringList> cases[] = {
        {2, "User: Seconds on line", numeric},
        {2, "User: Account balance", numeric},
        {-1, "Relative Cache efficiency (%)", numeric},
        {2, "HTTP URL", text},
        {2, "HTTP Header field", text},
    };
    for (const auto& [kind, variable, comparisons] : cases) {
        CCriterionDlg dialog(kind);
        // The dialog must be shown, since isVisible is false for children of a window that has
        // never been shown.
        dialog.show();
        Choose(&dialog, 1179, variable);
        QStringList shown;
        for (int i = 0; i < Combo(&dialog, 1176)->count(); ++i)
            shown << Combo(&dialog, 1176)->itemText(i);
        EXPECT_EQ(shown, comparisons) << variable;
        const bool header = variable == std::string("HTTP Header field");
        // Both controls 1178 and 1180 are visible only for "HTTP Header field"; for every other
        // variable at least one is hidden.
        EXPECT_EQ(FindControl(&dialog, 1178)->isVisible() && FindControl(&dialog, 1180)->isVisible(), header);
    }
    // Typed while shown, stored after it was hidden again.
    CCriterionDlg named(2);
    Choose(&named, 1179, "HTTP Header field");
    SetControlText(&named, 1178, "Referer");
    // Switching away hides the header edit, yet the criterion made still takes "Referer" as its
    // variable name.
    Choose(&named, 1179, "HTTP Method");
    ClickControl(&named, 1);
    EXPECT_EQ(named.TakeNewCriterion()->GetVariableName(), "Referer");
}

TEST(CriterionDialog, CriteriaMadeHereHoldForTheEngine) {
    // The leading space in the value is accepted; the description shows the number without it.
    CRef<CRequestCriterion> port = Make(1, "Client port number", "greater than", " 1024");
    EXPECT_EQ(port->GetDescriptionText(), "Client port number greater than 1024");
    auto from = [&](DWORD number) {
        FakeRequest request;
        // Builds a request holding only the client port, and reports whether the port criterion
        // matches it.
        return port->MatchRequest(request.Set(RequestClientPortNumber, CNVDataObject(number))) != FALSE;
    };
    EXPECT_TRUE(from(3000) && !from(80));

    WebRequest games("GET http://www.games.example/play?level=2 HTTP/1.0\r\nUser-Agent: Mozilla/4.0\r\n\r\n");
    WebRequest news("GET http://news.example/ HTTP/1.0\r\n\r\n");
    // "GAMES" in upper case matches the lower-case URL, so this "contains" comparison ignores
    // letter case.
    CRef<CRequestCriterion> url = Make(2, "HTTP URL", "contains", "GAMES");
    EXPECT_TRUE(url->MatchRequest(games) && !url->MatchRequest(news));
    // 1175 negates the criterion, so the news request, whose URL lacks "games", matches.
    EXPECT_TRUE(Make(2, "HTTP URL", "contains", "games", 1175)->MatchRequest(news)) << "NOT met";
    EXPECT_TRUE(Make(2, "HTTP Header field", "begins with", "mozilla", 1174, "user-agent")->MatchRequest(games));

    // A value that does not parse in its variable's type keeps the dialog open; Cancel frees.
    CBoxRecorder boxes;
    CCriterionDlg refusing(1);
    Choose(&refusing, 1179, "Client port number");
    SetControlText(&refusing, 1177, "-1");
    ClickControl(&refusing, 1);
    // The refused value raises a box, which is checked as the first one recorded, and the dialog
    // stays open for another try.
    EXPECT_EQ(boxes.calls.at(0).text, "Please enter a number from 0 to 4294967295.");
    // Control 2 is Cancel; after it, the dialog holds no criterion.
    ClickControl(&refusing, 2);
    EXPECT_EQ(refusing.GetCriterion(), nullptr);

    // Stored as a string under an unsigned variable: shown and saved in the variable's type.
    CRef<CRequestCriterion> stored =
        CRef<CRequestCriterion>::Adopt(NewCriterion(RequestServerPortNumber, ComparisonEquals, CNVDataObject("x")));
    // Editing an existing criterion stored as the string "x" under an unsigned variable: the edit
    // shows "0", and OK writes 443 back into stored itself, which the match below then reads.
    CCriterionDlg editing(*stored, 1);
    EXPECT_EQ(ControlText(&editing, 1177), "0");
    SetControlText(&editing, 1177, "443");
    ClickControl(&editing, 1);
    FakeRequest server;
    EXPECT_TRUE(stored->MatchRequest(server.Set(RequestServerPortNumber, CNVDataObject(DWORD(443)))));
}

}  // namespace

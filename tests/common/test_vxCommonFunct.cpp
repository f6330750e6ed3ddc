#include "common/vxCommonFunct.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A response that reports its own end and the Functional flag it had then.
class TTrackedResponse : public TvxDialogResponse {
public:
  TTrackedResponse(bool* destroyed, bool* functionalAtEnd) : FDestroyed(destroyed), FFunctionalAtEnd(functionalAtEnd) {}
  ~TTrackedResponse() override {
    *FDestroyed = true;
    *FFunctionalAtEnd = Functional();
  }

private:
  bool* FDestroyed;
  bool* FFunctionalAtEnd;
};

TEST(RedirectedFunctionsTest, FreshRegistryAnswersDefaults) {
  TRedirectedFunctions r;
  EXPECT_EQ(r.RIniReadString("A", "B", "x"), "x");
  EXPECT_EQ(r.GetKeyFromKeyView("k"), "k");
  EXPECT_EQ(r.GetKeyViewFromKey("k"), "k");
  EXPECT_FALSE(r.IsNavigatorDocTypeForm(nullptr));
  EXPECT_FALSE(r.IsNavigatorInternalDS(nullptr));
  EXPECT_FALSE(r.IsNavigatorDescendingOrder(nullptr));
  EXPECT_FALSE(r.IsNavigatorYearOrder());
  EXPECT_FALSE(r.IsLookupMatchAnyWord());
  EXPECT_FALSE(r.IsAutotest());
  EXPECT_TRUE(r.GDPRAuthPersData());
  TvxReportGenerateTreeData data;
  EXPECT_EQ(r.ReportTreeQuery(data), nullptr);
  EXPECT_EQ(r.ReportListQuery(data), nullptr);
  EXPECT_EQ(r.FindAndRunWorkflowForComponent(nullptr), 0);
  EXPECT_EQ(r.CurrencyYearsInTheFuture(), DefaultCurrencyYearsInTheFuture);
  EXPECT_EQ(r.NavigatorSearchDelay(), DefaultNavigatorSearchDelay);
  EXPECT_FALSE(r.IsUnicode());
  EXPECT_FALSE(r.IsTouchScreen());
  EXPECT_FALSE(r.IsAutomationServer());
  EXPECT_EQ(r.SQLProvider(), prAuto);
  TvxDialogResponse stale;
  TvxDialogResponse* response = &stale;
  EXPECT_FALSE(r.DialogResponse(response));
  EXPECT_EQ(response, nullptr);
  EXPECT_FALSE(r.ShowSQLDesigntimeEditor());
  EXPECT_FALSE(r.DialogReturn());
  // Calls without a hook do nothing and leave their var arguments alone.
  QString storage = "kept";
  bool success = true;
  r.FilterSave(nullptr, storage, success);
  r.FilterGet(nullptr, storage, success);
  EXPECT_EQ(storage, "kept");
  EXPECT_TRUE(success);
  r.GDPRAddLookup(nullptr, nullptr, "k");
  r.NotifyActiveControlChanged(nullptr);
  r.AutotestLogSQL("", "", "", "", "", "", "", 0, 0, 0, "");
  r.vxOpenHelpWebUrl(5);
}

TEST(RedirectedFunctionsTest, HooksAnswerInsteadOfDefaults) {
  TRedirectedFunctions r;
  r.WriteIniReadString([](const QString& l, const QString& k, const QString& d) { return l + "/" + k + "/" + d; });
  r.WriteGetKeyfromKeyView([](const QString& k) { return "id:" + k; });
  r.WriteGetKeyViewFromKey([](const QString& k) { return "view:" + k; });
  r.WriteIsNavigatorDescendingOrder([](QWidget*) { return true; });
  r.WriteGDPRAuthPersData([] { return false; });
  r.WriteFindAndRunWorkflowForComponent([](TComponent*) { return 7; });
  r.WriteCurrencyYearsInTheFuture([] { return 3; });
  r.WriteNavigatorSearchDelay([] { return 250; });
  r.WriteFilterSave([](TComponent*, QString& s, bool& ok) { s = "saved"; ok = false; });
  r.WriteIsUnicode(true);
  r.WriteSQLProvider(prMSOLEDB);
  int helpContext = 0;
  r.WriteOpenHelpWebUrl([&](int c) { helpContext = c; });

  EXPECT_EQ(r.RIniReadString("A", "B", "x"), "A/B/x");
  EXPECT_EQ(r.GetKeyFromKeyView("k"), "id:k");
  EXPECT_EQ(r.GetKeyViewFromKey("k"), "view:k");
  EXPECT_TRUE(r.IsNavigatorDescendingOrder(nullptr));
  EXPECT_FALSE(r.IsNavigatorDocTypeForm(nullptr));
  EXPECT_FALSE(r.GDPRAuthPersData());
  EXPECT_EQ(r.FindAndRunWorkflowForComponent(nullptr), 7);
  EXPECT_EQ(r.CurrencyYearsInTheFuture(), 3);
  EXPECT_EQ(r.NavigatorSearchDelay(), 250);
  QString storage;
  bool success = true;
  r.FilterSave(nullptr, storage, success);
  EXPECT_EQ(storage, "saved");
  EXPECT_FALSE(success);
  EXPECT_TRUE(r.IsUnicode());
  EXPECT_EQ(r.SQLProvider(), prMSOLEDB);
  r.vxOpenHelpWebUrl(42);
  EXPECT_EQ(helpContext, 42);

  // A later assignment replaces the earlier one; an empty one restores the default.
  r.WriteGetKeyfromKeyView([](const QString& k) { return "new:" + k; });
  EXPECT_EQ(r.GetKeyFromKeyView("k"), "new:k");
  r.WriteGetKeyfromKeyView(nullptr);
  EXPECT_EQ(r.GetKeyFromKeyView("k"), "k");
}

TEST(RedirectedFunctionsTest, NavigatorYearOrderOnlyForZero) {
  struct Case {
    const char* answer;
    bool expected;
  };
  for (const Case& c : {Case{"0", true}, Case{"F", false}, Case{"1", false}, Case{"", false}, Case{"00", false}}) {
    SCOPED_TRACE(c.answer);
    TRedirectedFunctions r;
    QString asked;
    r.WriteIniReadString([&](const QString& l, const QString& k, const QString& d) {
      asked = l + "|" + k + "|" + d;
      return QString::fromLatin1(c.answer);
    });
    EXPECT_EQ(r.IsNavigatorYearOrder(), c.expected);
    EXPECT_EQ(asked, "ProgramC|NoNavigatorYearOrder|F");
  }
}

TEST(RedirectedFunctionsTest, SecondDialogResponseFreesFirstAfterSwitchingItOff) {
  TRedirectedFunctions r;
  bool firstDestroyed = false, firstFunctional = true;
  auto* first = new TTrackedResponse(&firstDestroyed, &firstFunctional);
  first->SetFunctional(true);
  r.WriteDialogResponse(first);
  TvxDialogResponse* got = nullptr;
  ASSERT_TRUE(r.DialogResponse(got));
  EXPECT_EQ(got, first);

  auto second = std::make_unique<TvxDialogResponse>();
  second->SetCaption("Yes");
  r.WriteDialogResponse(second.get());
  EXPECT_TRUE(firstDestroyed);
  EXPECT_FALSE(firstFunctional);
  ASSERT_TRUE(r.DialogResponse(got));
  EXPECT_EQ(got->Caption(), "Yes");

  // Destroyed elsewhere: the registry forgets it.
  second.reset();
  EXPECT_FALSE(r.DialogResponse(got));
  EXPECT_EQ(got, nullptr);
}

TEST(RedirectedFunctionsTest, DialogResponseEdgeCases) {
  TRedirectedFunctions r;
  bool destroyed = false, functional = false;
  auto* response = new TTrackedResponse(&destroyed, &functional);
  r.WriteDialogResponse(response);
  // Writing the registered response again keeps it.
  r.WriteDialogResponse(response);
  EXPECT_FALSE(destroyed);
  TvxDialogResponse* got = nullptr;
  EXPECT_TRUE(r.DialogResponse(got));

  // A response being loaded is not handed out.
  response->BeginLoading();
  EXPECT_FALSE(r.DialogResponse(got));
  response->EndLoading();
  EXPECT_TRUE(r.DialogResponse(got));

  // Writing none frees the registered one.
  r.WriteDialogResponse(nullptr);
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(r.DialogResponse(got));
}

TEST(RedirectedFunctionsTest, RegistryEndsWithoutFreeingTheLastResponse) {
  bool destroyed = false, functional = false;
  auto* response = new TTrackedResponse(&destroyed, &functional);
  {
    TRedirectedFunctions r;
    r.WriteDialogResponse(response);
  }
  EXPECT_FALSE(destroyed);
  delete response;  // no registry left to tell
  EXPECT_TRUE(destroyed);
}

TEST(RedirectedFunctionsTest, ProcessWideRegistryIsOne) {
  EXPECT_NE(RedirectedFunctions(), nullptr);
  EXPECT_EQ(RedirectedFunctions(), RedirectedFunctions());
}

TEST(ReportGenerateTreeDataTest, InitSetsDefaultsButKeepsIvraNames) {
  TvxReportGenerateTreeData d;
  d.ObjectId = "1";
  d.Language = "en";
  d.DocType = "INV";
  d.FormNamesCommaText = "a,b";
  d.FormNamesIVRACommaText = "x,y";
  d.OnClickEvent = [](TComponent*) {};
  d.InitReportData();
  EXPECT_EQ(d.FormNamesDelimiter, QChar(';'));
  EXPECT_TRUE(d.ReportIsTreeFormName);
  EXPECT_TRUE(d.DeleteAddedReportMenuItems);
  EXPECT_TRUE(d.ObjectId.isEmpty());
  EXPECT_TRUE(d.Language.isEmpty());
  EXPECT_TRUE(d.DocType.isEmpty());
  EXPECT_TRUE(d.FormNamesCommaText.isEmpty());
  EXPECT_FALSE(d.OnClickEvent);
  EXPECT_EQ(d.FormNamesIVRACommaText, "x,y");
}

TEST(ReportGenerateTreeDataTest, FormNameTexts) {
  struct Case {
    const char* names;
    char delimiter;
    const char* ivra;
    const char* plain;
  };
  const Case cases[] = {
      {"Sales,Budget,TBudget,Orders", ';', "sales;orders", "Sales;Budget;TBudget;Orders"},
      {"", ';', "", ""},
      {"BUDGET,tbudget", '|', "", "BUDGET|tbudget"},
      {"Budgets,XBudget", '|', "budgets|xbudget", "Budgets|XBudget"},
      {"A,B", ',', "a,b", "A,B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    TvxReportGenerateTreeData d;
    d.FormNamesCommaText = c.names;
    d.FormNamesIVRACommaText = c.names;
    EXPECT_EQ(d.IvraFormNamesText(QChar(c.delimiter)), c.ivra);
    EXPECT_EQ(d.FormNamesText(QChar(c.delimiter)), c.plain);
  }
}

}  // namespace

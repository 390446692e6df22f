// Guide titles come from the database: markup in one is shown as its own characters in the guide
// bar's tooltip, hovered with real mouse events, never laid out or loaded.
#include <string>
#include <vector>

#include <QLabel>

#include "navigator/speed_bouton.h"
#include "navigator/tests/peer_database.h"
#include "testsupport/tooltip.h"

using namespace navtest;
using navigator::TSpeedBouton;

namespace {

class GuideBarToolTips : public PeerDatabaseTest {
 protected:
  GuideBarToolTips() : PeerDatabaseTest(navigator::MysqlTimeouts{}) {}
};

TEST_F(GuideBarToolTips, AGuideTitleHoldingMarkupIsShownAsItsCharacters) {
  // In the order the bar lists them (by title).
  const std::vector<std::string> titles = {"<b>Congés</b> & <i>fériés</i>", "<h1>Urgences</h1>",
                                           "<img src=/etc/ostrel-absent.png>",
                                           "<table><tr><td>Horaires</td></tr></table>"};
  for (const std::string& t : titles)
    db.Sql("INSERT INTO guide (client, titre, texte) VALUES ('BALISES', '" + t + "', 'texte')");
  StartProgram();
  F()->ComboBox_2->SetText(db.Host());
  F()->Connexion1Click(nullptr);
  ASSERT_EQ(navigator::MainSessionOpen, 1) << (dialogs.empty() ? "" : dialogs.back().text);
  F()->Edit4->SetText("BALISES");
  TSpeedBouton* bar[] = {F()->SpeedBouton1, F()->SpeedBouton2, F()->SpeedBouton3, F()->SpeedBouton4};
  for (size_t i = 0; i < titles.size(); ++i) {
    SCOPED_TRACE(titles[i]);
    QWidget* button = bar[i]->Widget();
    ASSERT_EQ(button->toolTip().toStdString(), titles[i]) << "the title whole, as the database holds it";
    QLabel* tip = testsupport::HoverForToolTip(button, QPoint(5, 5));
    ASSERT_NE(tip, nullptr) << "no tooltip shown";
    EXPECT_EQ(testsupport::DrawnText(tip).toStdString(), titles[i]);
    QToolTip::hideText();
  }
}

}  // namespace

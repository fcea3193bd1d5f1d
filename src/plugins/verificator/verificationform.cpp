/*
 * Shows a verification result as a three-level tree inside a dialog, building rows only when the
 * view asks for them. FindingsModel keeps the result and stores each node's place in its internal
 * id: 0 for a top node, the top node's position plus one for its children, and a packed parent row
 * and top position for grandchildren. index, parent, rowCount, data and conclusionOf all decode
 * that same scheme. TVerificationForm fills the model through ShowResult or ShowOrder. A double
 * click records the conclusion's patient and accepts the dialog, and a right click on an anomaly
 * shows its patient and protocol.
 */
#include "verificationform.h"

#include "errorbox.h"
#include "prompts.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

namespace verificator {

namespace {

// Ids 1 to 3 belong to children of the at most three top nodes, so grandchild ids start here.
// Above it, id minus kGrandchild holds the parent row shifted past two low bits that give the top
// position.
constexpr quintptr kGrandchild = 4;

// Draws the About action's 16 by 16 icon at run time: a blue disc with a white question mark.
QIcon aboutGlyph() {
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(40, 90, 200));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(1, 1, 14, 14);
    painter.setPen(Qt::white);
    QFont f = painter.font();
    f.setPixelSize(12);
    f.setBold(true);
    painter.setFont(f);
    painter.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("?"));
    return QIcon(p);
}

} // namespace

// m_findings is rebuilt with the result so rowCount and data can index an anomaly's findings
// without decoding its bit set again. The Missing node appears only when numbers are missing.
// orderOnly drops both Anomalies and Missing, so Order becomes the only top node, at row 0. The
// reset brackets keep attached views from holding indexes into the old result.
void FindingsModel::setResult(VerificationResult result, bool orderOnly) {
    beginResetModel();
    m_result = std::move(result);
    m_findings.clear();
    m_findings.reserve(m_result.anomalies.size());
    for (const TZakluchenieRecord& r : m_result.anomalies)
        m_findings.push_back(r.findings());
    m_tops.clear();
    if (!orderOnly) {
        m_tops.push_back(Anomalies);
        if (!m_result.missing.empty())
            m_tops.push_back(Missing);
    }
    m_tops.push_back(Order);
    endResetModel();
}

// Searches m_tops because a node's row depends on which nodes setResult included; for example,
// Order can be row 2, 1 or 0.
QModelIndex FindingsModel::topIndex(Top top) const {
    for (size_t t = 0; t < m_tops.size(); ++t)
        if (m_tops[t] == top)
            return createIndex(int(t), 0, quintptr(0));
    return {};
}

int FindingsModel::childCount(Top top) const {
    switch (top) {
    case Anomalies:
        return int(m_result.anomalies.size());
    case Missing:
        return int(m_result.missing.size());
    case Order:
        return int(m_result.order.size());
    }
    return 0;
}

// Example: the anomaly in row 5 under the top node at position 0 gets id 1, and its findings get
// id 4 + (5 << 2 | 0) = 24. Rows at or past rowCount(parent) give an invalid index.
QModelIndex FindingsModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column != 0 || row >= rowCount(parent))
        return {};
    if (!parent.isValid())
        return createIndex(row, 0, quintptr(0));
    if (parent.internalId() == 0)
        return createIndex(row, 0, quintptr(parent.row()) + 1);
    const quintptr top = parent.internalId() - 1;
    return createIndex(row, 0, kGrandchild + ((quintptr(parent.row()) << 2) | top));
}

// Reverses the packing done by index. For id 24, (24 - 4) & 3 = 0 is the top position and (24 - 4)
// >> 2 = 5 is the parent row, so the parent is row 5 with id 1.
QModelIndex FindingsModel::parent(const QModelIndex& index) const {
    if (!index.isValid() || index.internalId() == 0)
        return {};
    const quintptr id = index.internalId();
    if (id < kGrandchild)
        return createIndex(int(id - 1), 0, quintptr(0));
    const quintptr top = (id - kGrandchild) & 3;
    return createIndex(int((id - kGrandchild) >> 2), 0, top + 1);
}

// Grandchildren never have rows. An anomaly child has one row per finding, an order child two, and
// a missing number none.
int FindingsModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid())
        return int(m_tops.size());
    const quintptr id = parent.internalId();
    if (id == 0)
        return parent.row() < int(m_tops.size()) ? childCount(m_tops[size_t(parent.row())]) : 0;
    if (id >= kGrandchild)
        return 0;
    // id - 1 is the top node's position in m_tops, not the enum value.
    switch (m_tops[size_t(id - 1)]) {
    case Anomalies:
        return int(m_findings[size_t(parent.row())].size());
    case Order:
        return 2;
    case Missing:
        return 0;
    }
    return 0;
}

int FindingsModel::columnCount(const QModelIndex&) const {
    return 1;
}

// Only the display role is served, so the tree has no icons or tooltips.
QVariant FindingsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    const quintptr id = index.internalId();
    const size_t row = size_t(index.row());
    if (id == 0) {
        switch (m_tops[row]) {
        case Anomalies:
            return QStringLiteral("Аномальные заключения");
        case Missing:
            return QStringLiteral("Пропущенные номера");
        case Order:
            return QStringLiteral("Нарушен порядок следования заключений");
        }
        return {};
    }
    if (id < kGrandchild) {
        switch (m_tops[size_t(id - 1)]) {
        case Anomalies:
            return m_result.anomalies[row].ZakluchenieText;
        case Missing:
            return QString::number(m_result.missing[row]);
        case Order:
            return m_result.order[row].title();
        }
        return {};
    }
    // The grandparent's position comes from the low two bits, and the parent row from the
    // remaining bits.
    const size_t item = size_t((id - kGrandchild) >> 2);
    if (m_tops[size_t((id - kGrandchild) & 3)] == Anomalies)
        return FindingCaption(m_findings[item][row]);
    const OrderViolation& v = m_result.order[item];
    // Row 0 of a violation is the lighter text listed before it, and row 1 is the heavier
    // conclusion's own text.
    return row == 0 ? v.before : v.conclusion.ZakluchenieText;
}

// Only second-level nodes map to a conclusion. Top nodes, grandchildren and missing numbers yield
// nullptr, which callers must check.
const TZakluchenieRecord* FindingsModel::conclusionOf(const QModelIndex& index) const {
    if (!index.isValid() || index.internalId() == 0 || index.internalId() >= kGrandchild)
        return nullptr;
    const size_t row = size_t(index.row());
    switch (m_tops[size_t(index.internalId() - 1)]) {
    case Anomalies:
        return &m_result.anomalies[row];
    case Order:
        return &m_result.order[row].conclusion;
    case Missing:
        return nullptr;
    }
    return nullptr;
}

// Order-violation nodes are excluded, so the right-click details appear only for anomalies.
bool FindingsModel::isLinked(const QModelIndex& index) const {
    return index.isValid() && index.internalId() > 0 && index.internalId() < kGrandchild &&
           m_tops[size_t(index.internalId() - 1)] == Anomalies;
}

// The menu bar gets the About action but is hidden, so the toolbar icon is the visible way to
// reach it.
TVerificationForm::TVerificationForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("VerificationForm"));
    setWindowTitle(QStringLiteral("Проверка правильности заполнения протоколов"));
    setSizeGripEnabled(true);
    resize(583, 334);

    AboutAction = new QAction(aboutGlyph(), QStringLiteral("О программе"), this);
    AboutAction->setObjectName(QStringLiteral("AboutAction"));
    connect(AboutAction, &QAction::triggered, this,
            [this] { guarded(this, [this] { AboutActionExecute(); }); });

    ActionMainMenuBar = new QMenuBar(this);
    ActionMainMenuBar->setObjectName(QStringLiteral("ActionMainMenuBar"));
    ActionMainMenuBar->addMenu(QStringLiteral("Справка"))->addAction(AboutAction);
    ActionMainMenuBar->hide();

    ActionToolBar = new QToolBar(this);
    ActionToolBar->setObjectName(QStringLiteral("ActionToolBar"));
    ActionToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ActionToolBar->addAction(AboutAction);

    VerificationTreeView = new QTreeView(this);
    VerificationTreeView->setObjectName(QStringLiteral("VerificationTreeView"));
    VerificationTreeView->setHeaderHidden(true);
    VerificationTreeView->setUniformRowHeights(true);
    VerificationTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    VerificationTreeView->setModel(&Findings);
    // The filter goes on the viewport because the tree view's mouse events are delivered there.
    VerificationTreeView->viewport()->installEventFilter(this);
    // A double click opens the conclusion's patient instead of folding the node.
    VerificationTreeView->setExpandsOnDoubleClick(false);
    connect(VerificationTreeView, &QTreeView::doubleClicked, this, [this](const QModelIndex& i) {
        guarded(this, [this, i] { VerificationTreeViewDblClick(i); });
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(ActionMainMenuBar);
    layout->addWidget(ActionToolBar);
    layout->addWidget(VerificationTreeView);

    // Centers the window using the size set by resize above. Without a primary screen the window
    // keeps its default position.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// When any numbers are missing, that node is opened instead of the anomalies. The Order node is
// always opened.
void TVerificationForm::ShowResult(VerificationResult result) {
    Findings.setResult(std::move(result), false);
    const bool missing = Findings.topIndex(FindingsModel::Missing).isValid();
    VerificationTreeView->expand(
        Findings.topIndex(missing ? FindingsModel::Missing : FindingsModel::Anomalies));
    VerificationTreeView->expand(Findings.topIndex(FindingsModel::Order));
}

void TVerificationForm::ShowOrder(VerificationResult result) {
    Findings.setResult(std::move(result), true);
    VerificationTreeView->expand(Findings.topIndex(FindingsModel::Order));
}

void TVerificationForm::AboutActionExecute() {
    TVerificatorAboutBox box(this);
    box.exec();
}

// A node without a conclusion, or one with PatsientID 0, leaves the dialog open. Otherwise
// accept() closes it, with the chosen patient stored in the members for the caller.
void TVerificationForm::VerificationTreeViewDblClick(const QModelIndex& index) {
    const TZakluchenieRecord* r = Findings.conclusionOf(index);
    if (!r || r->PatsientID == 0)
        return;
    ChosenPatsientID = r->PatsientID;
    ChosenPatsientFIO = r->FIO;
    accept();
}

// The selection test means a release over a node other than the one the press made current may
// show nothing.
void TVerificationForm::VerificationTreeViewMouseUp(const QModelIndex& index) {
    if (!Findings.isLinked(index) || !VerificationTreeView->selectionModel()->isSelected(index))
        return;
    const TZakluchenieRecord* r = Findings.conclusionOf(index);
    // conclusionOf cannot return null here, because isLinked has already confirmed an anomaly
    // child.
    Prompts::instance().message(this, QStringLiteral("Пациент: ") + r->FIO +
                                          QStringLiteral("\nПротокол: ") +
                                          QString::number(r->Year) + QStringLiteral(" [") +
                                          QString::number(r->Nomer) + u']');
}

// Right-button press and release are consumed by returning true, so the view does none of its own
// handling for them. The press makes the node under the cursor current, and the release shows its
// details. All other events pass on to QDialog.
bool TVerificationForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == VerificationTreeView->viewport() &&
        (event->type() == QEvent::MouseButtonPress ||
         event->type() == QEvent::MouseButtonRelease)) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton) {
            const QModelIndex index = VerificationTreeView->indexAt(mouse->position().toPoint());
            if (event->type() == QEvent::MouseButtonPress) {
                if (index.isValid())
                    VerificationTreeView->setCurrentIndex(index);
            } else {
                guarded(this, [this, index] { VerificationTreeViewMouseUp(index); });
            }
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// A fixed dialog with the product name, version label and an OK button that accepts it.
TVerificatorAboutBox::TVerificatorAboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("О программе"));
    auto* layout = new QVBoxLayout(this);
    auto* product = new QLabel(QStringLiteral("Проверка правильности заполнения протоколов"), this);
    product->setObjectName(QStringLiteral("ProductName"));
    auto* version = new QLabel(QStringLiteral("Версия 1.0"), this);
    version->setObjectName(QStringLiteral("Version"));
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)
        ->setObjectName(QStringLiteral("OKButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(product);
    layout->addWidget(version);
    layout->addWidget(buttons);
}

} // namespace verificator

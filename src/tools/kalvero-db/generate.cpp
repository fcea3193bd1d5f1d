/*
 * Fills a database with a generated department: lookup rows (devices, anaesthesia types, wards,
 * doctors), then patients, then protocols, each with conclusions, physicians and sometimes
 * referral results. Every random choice comes from one QRandomGenerator seeded from the options
 * and drawn in a fixed order, so equal seed and counts give equal rows. Rows go through Batch,
 * which packs up to 500 tuples into one INSERT. All of this runs in one transaction that first
 * empties the tables, and ANALYZE runs after the commit.
 */
#include "generate.h"

#include "connection.h"
#include "dberror.h"
#include "dialect.h"
#include "text.h"

#include <QDate>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <algorithm>
#include <map>

namespace {

// Surnames spread over the alphabet roughly as in a Russian city register.
const char* const kSurnames[] = {
    "Иванов",     "Смирнов",    "Кузнецов",     "Попов",     "Васильев",   "Петров",
    "Соколов",    "Михайлов",   "Новиков",      "Фёдоров",   "Морозов",    "Волков",
    "Алексеев",   "Лебедев",    "Семёнов",      "Егоров",    "Павлов",     "Козлов",
    "Степанов",   "Николаев",   "Орлов",        "Андреев",   "Макаров",    "Никитин",
    "Захаров",    "Зайцев",     "Соловьёв",     "Борисов",   "Яковлев",    "Григорьев",
    "Романов",    "Воробьёв",   "Сергеев",      "Кузьмин",   "Фролов",     "Александров",
    "Дмитриев",   "Королёв",    "Гусев",        "Киселёв",   "Ильин",      "Максимов",
    "Поляков",    "Сорокин",    "Виноградов",   "Ковалёв",   "Белов",      "Медведев",
    "Антонов",    "Тарасов",    "Жуков",        "Баранов",   "Филиппов",   "Комаров",
    "Давыдов",    "Беляев",     "Герасимов",    "Богданов",  "Осипов",     "Сидоров",
    "Матвеев",    "Титов",      "Марков",       "Миронов",   "Крылов",     "Куликов",
    "Карпов",     "Власов",     "Мельников",    "Денисов",   "Гаврилов",   "Тихонов",
    "Казаков",    "Афанасьев",  "Данилов",      "Савельев",  "Тимофеев",   "Фомин",
    "Чернов",     "Абрамов",    "Мартынов",     "Ефимов",    "Фёдоров",    "Щербаков",
    "Назаров",    "Калинин",    "Исаев",        "Чернышёв",  "Быков",      "Маслов",
    "Родионов",   "Коновалов",  "Лазарев",      "Воронин",   "Климов",     "Филатов",
    "Пономарёв",  "Голубев",    "Кудрявцев",    "Прохоров",  "Наумов",     "Потапов",
    "Журавлёв",   "Овчинников", "Трофимов",     "Леонов",    "Соболев",    "Ермаков",
    "Колесников", "Гончаров",   "Емельянов",    "Никифоров", "Грачёв",     "Котов",
    "Гришин",     "Ефремов",    "Архипов",      "Громов",    "Кириллов",   "Малышев",
    "Панов",      "Моисеев",    "Румянцев",     "Акимов",    "Кондратьев", "Бирюков",
    "Горбунов",   "Анисимов",   "Еремин",       "Тихомиров", "Галкин",     "Лукьянов",
    "Михеев",     "Скворцов",   "Юдин",         "Белоусов",  "Нестеров",   "Симонов",
    "Прокофьев",  "Харитонов",  "Князев",       "Цветков",   "Левин",      "Митрофанов",
    "Воронов",    "Аксёнов",    "Софронов",     "Мальцев",   "Логинов",    "Горшков",
    "Савин",      "Краснов",    "Майоров",      "Демидов",   "Елисеев",    "Рыбаков",
    "Сафонов",    "Плотников",  "Дёмин",        "Хохлов",    "Фадеев",     "Молчанов",
    "Игнатов",    "Литвинов",   "Ершов",        "Ушаков",    "Дементьев",  "Рябов",
    "Мухин",      "Калашников", "Леонтьев",     "Лобанов",   "Кузин",      "Корнеев",
    "Евдокимов",  "Бородин",    "Платонов",     "Некрасов",  "Балашов",    "Бобров",
    "Жданов",     "Блинов",     "Игнатьев",     "Коротков",  "Муравьёв",   "Крюков",
    "Беляков",    "Богомолов",  "Дроздов",      "Лавров",    "Зуев",       "Петухов",
    "Ларин",      "Никулин",    "Серов",        "Терентьев", "Зотов",      "Устинов",
    "Фокин",      "Самойлов",   "Константинов", "Сахаров",   "Шишкин",     "Самсонов",
    "Черкасов",   "Чистяков",   "Носов",        "Шубин",     "Эминов",     "Юрьев",
    "Ясенев",     "Щукин",      "Цапко",        "Хромов",    "Уваров",     "Шестаков",
    "Эльдаров",   "Ягодин"};
// Picked by pick() for men; the surname then stays as drawn.
const char* const kMaleNames[] = {"Александр", "Сергей", "Владимир", "Андрей", "Алексей",
                                  "Николай",   "Иван",   "Дмитрий",  "Михаил", "Евгений",
                                  "Юрий",      "Виктор", "Олег",     "Павел",  "Пётр"};
const char* const kFemaleNames[] = {"Елена",    "Ольга",     "Наталья", "Татьяна", "Ирина",
                                    "Светлана", "Мария",     "Анна",    "Галина",  "Людмила",
                                    "Нина",     "Валентина", "Марина",  "Юлия",    "Вера"};
// Stems only: "ич" or "на" is appended, so "Сергеев" becomes "Сергеевич" or "Сергеевна".
const char* const kFathers[] = {"Александров", "Сергеев",  "Владимиров", "Андреев",  "Алексеев",
                                "Николаев",    "Иванов",   "Дмитриев",   "Михайлов", "Евгеньев",
                                "Юрьев",       "Викторов", "Петров"};
const char* const kWards[] = {
    "Пульмонология", "Терапия",     "Хирургия",  "Торакальная хирургия", "Реанимация",
    "Кардиология",   "Неврология",  "Онкология", "Гастроэнтерология",    "Приёмное",
    "Поликлиника",   "Гинекология", "Урология",  "Травматология",        "Инфекционное"};
// Inserted with IDs 1 to 5 by position, which matches the later ApparatID draw of 1 + bounded(5).
const char* const kApparats[] = {"BF-1T180", "BF-P190", "EB-1970K", "GIF-H185", "CF-H185L"};
// Inserted without IDs; protocols store the chosen text itself in Anestezia.
const char* const kAnestezias[] = {"Местная, лидокаин 2%", "Местная, лидокаин 10%", "Общая",
                                   "Без анестезии"};
// Doctor IDs are 1 to 12 by position, and Vrach rows draw 1 + bounded(size of this list), so every
// drawn ID exists.
const char* const kDoctors[] = {"Смирнова О.Н.", "Агеев П.С.", "Белова Т.И.", "Гришин А.В.",
                                "Дорохова Е.М.", "Ершов В.К.", "Жукова Н.П.", "Зимин С.С.",
                                "Исаева Л.А.",   "Котов Д.Д.", "Ларина М.Ю.", "Мишин Р.О."};
const char* const kFindings[] = {"Хронический бронхит",
                                 "Эндобронхит",
                                 "Диффузный эндобронхит",
                                 "Атрофический бронхит",
                                 "Гнойный эндобронхит",
                                 "Рубцовый стеноз",
                                 "Опухоль бронха",
                                 "Деформация бронхов",
                                 "Трахеобронхиальная дискинезия",
                                 "Инородное тело бронха",
                                 "Бронхоэктазы",
                                 "Туберкулёз бронха",
                                 "Хронический гастрит",
                                 "Эрозивный гастрит",
                                 "Язва желудка",
                                 "Язва луковицы 12-перстной кишки",
                                 "Эзофагит",
                                 "Полип желудка",
                                 "Дуоденит",
                                 "Рефлюкс-эзофагит",
                                 "Полип толстой кишки",
                                 "Колит",
                                 "Дивертикулёз",
                                 "Норма"};
// Appended straight after a finding and before the final full stop, so each entry starts with its
// own space.
const char* const kDegrees[] = {
    "",       " 1 степени",         " 2 степени",           " 3 степени",       " справа",
    " слева", " в стадии ремиссии", " в стадии обострения", " без особенностей"};

// N is deduced from the array, so bounded(N) yields an index from 0 to N − 1 for any list passed.
template <size_t N> QString pick(QRandomGenerator& r, const char* const (&list)[N]) {
    return QString::fromUtf8(list[r.bounded(int(N))]);
}

// Writes rows in batches of many VALUES at once: the same text on both engines, and fast.
class Batch {
public:
    Batch(QSqlDatabase db, QString head) : m_db(std::move(db)), m_head(std::move(head)) {}
    // Values must already be SQL text (see n, t and d): the tuple is only wrapped in parentheses
    // and joined with commas.
    void add(const QStringList& values) {
        m_rows << u'(' + values.join(u',') + u')';
        // Each statement carries at most 500 rows: 1200 adds send two statements of 500, and the
        // remaining 200 wait for an explicit flush().
        if (m_rows.size() >= 500)
            flush();
    }
    void flush() {
        if (m_rows.isEmpty())
            return;
        QSqlQuery q(m_db);
        const QString sql = m_head + QStringLiteral(" VALUES ") + m_rows.join(u',');
        // Cleared before exec, so a failing batch is dropped, and the throw ends the generation.
        m_rows.clear();
        if (!q.exec(sql))
            throw DbError(q.lastError().text());
    }

private:
    QSqlDatabase m_db;
    QString m_head;
    QStringList m_rows;
};

// n, t and d produce inline SQL text for Batch: numbers bare, text and dates quoted by
// quoteSqlText.
QString n(qint64 v) {
    return QString::number(v);
}
QString t(const QString& v) {
    return quoteSqlText(v);
}
QString d(const QDate& v) {
    return quoteSqlText(text::dateText(v));
}

} // namespace

QString GenerateDepartment(const QString& connectionString, const GenerateOptions& o) {
    QElapsedTimer timer;
    timer.start();
    Database database(QStringLiteral("Protocol"));
    database.setConnectionString(connectionString);
    database.open();
    QSqlDatabase db = database.handle();
    // Every draw below comes from this generator in sequence, so adding or moving a draw shifts
    // all values after it for a given seed.
    QRandomGenerator r(o.seed);
    {
        Transaction transaction(database);
        QSqlQuery q(db);
        // Without replace, a server engine is refused outright, and an SQLite database only
        // proceeds when it holds no patients, e.g. 3 patients give "уже есть пациенты (3)".
        if (!o.replace) {
            if (database.engine() != Engine::SQLite)
                throw DbError(QStringLiteral(
                    "generate заменяет пациентов и протоколы базы данных на сервере; если это и "
                    "нужно, добавьте --replace"));
            if (!q.exec(QStringLiteral("SELECT count(*) FROM Patsient")) || !q.next())
                throw DbError(q.lastError().text());
            if (const int held = q.value(0).toInt(); held > 0)
                throw DbError(QStringLiteral("в базе данных уже есть пациенты (%1); generate "
                                             "заменит их, если добавить --replace")
                                  .arg(held));
        }
        // Conclusions, physicians and referrals are emptied before protocols, protocols before
        // patients, and the lookup tables last, so rows naming a protocol or patient are gone
        // before it.
        for (const char* table : {"Zakluchenie", "Vrach", "Napravlenie", "Protocol", "Patsient",
                                  "VrachType", "Apparat", "AnesteziaType", "OtdelenieType"})
            if (!q.exec(QStringLiteral("DELETE FROM ") + QString::fromLatin1(table)))
                throw DbError(q.lastError().text());
        {
            Batch apparat(db, QStringLiteral("INSERT INTO Apparat (ApparatID, ApparatName)"));
            for (int i = 0; i < int(std::size(kApparats)); ++i)
                apparat.add({n(i + 1), t(QString::fromUtf8(kApparats[i]))});
            Batch anestezia(db, QStringLiteral("INSERT INTO AnesteziaType (Anestezia)"));
            for (const char* a : kAnestezias)
                anestezia.add({t(QString::fromUtf8(a))});
            Batch ward(db, QStringLiteral("INSERT INTO OtdelenieType (Otdelenie)"));
            for (const char* w : kWards)
                ward.add({t(QString::fromUtf8(w))});
            Batch doctor(
                db, QStringLiteral("INSERT INTO VrachType (VrachTypeID, FIO, OrganizatsiaID)"));
            for (int i = 0; i < int(std::size(kDoctors)); ++i)
                doctor.add({n(i + 1), t(QString::fromUtf8(kDoctors[i])), n(1)});
            // Each of these lists is far below 500 rows, so nothing reaches the database until
            // these flushes.
            for (Batch* b : {&apparat, &anestezia, &ward, &doctor})
                b->flush();
        }

        // Indexed by patient ID from 1; slot 0 is never set.
        std::vector<bool> female(size_t(o.patients) + 1);
        {
            Batch patient(db,
                          QStringLiteral(
                              "INSERT INTO Patsient (PatsientID, FIO, Pol, Karta, PatsientGroupID, "
                              "OrganizatsiaID)"));
            for (int id = 1; id <= o.patients; ++id) {
                // Women get "а" appended to the surname unless it ends in "й", e.g. "Иванов"
                // becomes "Иванова".
                const bool f = r.bounded(2) == 1;
                female[size_t(id)] = f;
                QString surname = pick(r, kSurnames);
                if (f)
                    surname += surname.endsWith(u'й') ? QString() : QStringLiteral("а");
                const QString fio =
                    surname + u' ' + (f ? pick(r, kFemaleNames) : pick(r, kMaleNames)) + u' ' +
                    pick(r, kFathers) + (f ? QStringLiteral("на") : QStringLiteral("ич"));
                patient.add(
                    {n(id), t(fio), t(f ? QStringLiteral("Ж") : QStringLiteral("М")),
                     t(QStringLiteral("%1/%2").arg(r.bounded(1, 99999)).arg(r.bounded(90, 125))),
                     n(1 + (r.bounded(10) < 6 ? 0 : r.bounded(1, 4))), n(1)});
            }
            patient.flush();
        }

        // Study types weighted as a bronchoscopy department does them.
        const int studyWeights[] = {0, 45, 25, 10, 6, 8, 4, 2};
        // Counts per study type and year, so each type's numbering restarts at 1 every year.
        std::map<std::pair<int, int>, int> numbers; // (study, year) -> last number
        // A fixed history, so that a seed always gives the same database.
        const QDate last(2026, 12, 31);
        // The history starts on 1 January fourteen years before the year of `last`; span is the
        // day count between them, and a draw of bounded(span + 1) can land on either end.
        const QDate first(last.year() - 14, 1, 1);
        const int span = int(first.daysTo(last));
        Batch protocol(
            db, QStringLiteral(
                    "INSERT INTO Protocol (ProtocolID, PatsientID, Vozrast, OrganizatsiaID, "
                    "Nomer, ProtocolDate, Anestezia, ProtocolText, Diagnos, OtdelenieID, Adres, "
                    "Istor, ApparatID, Otdelenie, Anamnez, Biopsia, IssledovanieID, Year, "
                    "Tsitologia, Gistologia, Lecheb, Sanats, Intybastia, PHMetr, Smiv, State)"));
        Batch conclusion(
            db,
            QStringLiteral("INSERT INTO Zakluchenie (ZakluchenieID, ProtocolID, ZakluchenieText, "
                           "ZakluchenieOrder, IssledovanieID, OrganizatsiaID)"));
        Batch vrach(db, QStringLiteral(
                            "INSERT INTO Vrach (VrachID, ProtocolID, VrachTypeID, OrganizatsiaID, "
                            "IssledovanieID, VrachOrder)"));
        Batch napravlenie(
            db, QStringLiteral(
                    "INSERT INTO Napravlenie (NapravlenieID, ProtocolID, NapravlenieTypeID, "
                    "ResultNomer, InDate, InTime, ResultDate, ResultText, ZakluchenieText, "
                    "BiopsiaDiadnostich, BiopsiaSrochnaya, OperatsMaterial, Kusochki1, "
                    "Kusochki2, Methodika, Kod, FIOPatolAnatom, FIOLaborant, OrganizatsiaID, "
                    "IssledovanieID)"));
        // Dates in order, so numbers grow with the date as a department's do.
        std::vector<int> days(size_t(o.protocols));
        // Drawn independently and then sorted, so protocol dates never decrease as IDs rise, and
        // nomer grows with the date within each type and year.
        for (int& day : days)
            day = int(r.bounded(span + 1));
        std::sort(days.begin(), days.end());
        int conclusionID = 0, vrachID = 0;
        const QString yes = QStringLiteral("ДА"), no = QStringLiteral("НЕТ");
        for (int id = 1; id <= o.protocols; ++id) {
            // Walks the weights, which sum to 100, starting at study 1 (index 0 weighs nothing).
            // For a draw of 50: 50 ≥ 45 leaves 5 and moves to study 2; 5 < 25 stops there. Draws
            // 0–44 give study 1, and 98–99 give study 7.
            int pick_ = r.bounded(100), study = 1;
            while (pick_ >= studyWeights[study]) {
                pick_ -= studyWeights[study];
                ++study;
            }
            const QDate date = first.addDays(days[size_t(id - 1)]);
            const int nomer = ++numbers[{study, date.year()}];
            const int patient = 1 + int(r.bounded(o.patients));
            // 30% of protocols have a biopsy; cytology is then drawn with 1 in 2 and histology
            // with 1 in 3, independently, so a biopsy may have both or neither.
            const bool biopsy = r.bounded(10) < 3;
            const bool cytology = biopsy && r.bounded(2) == 0;
            const bool histology = biopsy && r.bounded(3) == 0;
            // Protocols more than 30 days before the end are State 1 in nine of ten draws; newer
            // ones are 0 or 1 evenly.
            const bool old = date.daysTo(last) > 30;
            // Vozrast ranges from 18 to 87, ApparatID from 1 to 5, OtdelenieID is always 1, and
            // the ward name goes into Otdelenie as text.
            protocol.add(
                {n(id),
                 n(patient),
                 n(18 + r.bounded(70)),
                 n(1),
                 n(nomer),
                 d(date),
                 t(pick(r, kAnestezias)),
                 t(QStringLiteral("Слизистая розовая, просвет свободен. Осмотр %1.").arg(id)),
                 t(QStringLiteral("?")),
                 n(1),
                 t(QStringLiteral("г. Тверь, ул. Советская, %1").arg(r.bounded(1, 200))),
                 t(QString::number(r.bounded(1, 99999))),
                 n(1 + r.bounded(5)),
                 t(pick(r, kWards)),
                 t(QStringLiteral("Кашель")),
                 t(biopsy ? yes : no),
                 n(study),
                 n(date.year()),
                 t(cytology ? yes : no),
                 t(histology ? yes : no),
                 t(r.bounded(4) == 0 ? yes : no),
                 t(r.bounded(5) == 0 ? yes : no),
                 t(no),
                 t(no),
                 t(r.bounded(6) == 0 ? yes : no),
                 n(old ? (r.bounded(10) < 9 ? 1 : 0) : r.bounded(2))});
            // One to five conclusions per protocol, with ZakluchenieOrder counting from 1.
            const int conclusions = 1 + int(r.bounded(5));
            for (int k = 1; k <= conclusions; ++k) {
                conclusionID += 2; // odd steps, as the program writes them
                // The first protocol with two conclusions writes IDs 1 and 3, and the next
                // protocol's conclusions then start at 5.
                conclusion.add(
                    {n(conclusionID - 1), n(id),
                     t(pick(r, kFindings) +
                       QString::fromUtf8(kDegrees[r.bounded(int(std::size(kDegrees)))]) + u'.'),
                     n(k), n(study), n(1)});
            }
            // Two physicians with a draw of 0 from four, otherwise one; Vrach IDs step by two in
            // the same way as conclusions.
            const int doctors = r.bounded(4) == 0 ? 2 : 1;
            for (int k = 1; k <= doctors; ++k) {
                vrachID += 2;
                vrach.add({n(vrachID - 1), n(id), n(1 + r.bounded(int(std::size(kDoctors)))), n(1),
                           n(study), n(k)});
            }
            // Results of the last three weeks and one in forty older never came; one in seven
            // finds a tumour. Taken from the number, not the generator, so that the rest of the
            // history stays as a seed always made it.
            const bool arrived = date.daysTo(last) > 21 && id % 40 != 0;
            // Kind 0 is written only with cytology and kind 1 only with histology; e.g. protocol
            // 80 never gets a result, whatever its date, because 80 is a multiple of 40.
            for (int kind : {0, 1})
                if (arrived && ((kind == 0 && cytology) || (kind == 1 && histology)))
                    napravlenie.add({n(id),
                                     n(id),
                                     n(kind),
                                     t(QStringLiteral("Р-%1").arg(id)),
                                     d(date.addDays(1)),
                                     t(QStringLiteral("1899-12-30 10:00:00")),
                                     d(date.addDays(5)),
                                     t(QStringLiteral("Клетки цилиндрического эпителия")),
                                     t(id % 7 == 0 ? QStringLiteral("Плоскоклеточный рак")
                                                   : QStringLiteral("Воспаление")),
                                     t(QStringLiteral(" ")),
                                     t(QStringLiteral(" ")),
                                     t(QStringLiteral(" ")),
                                     n(2),
                                     n(0),
                                     t(QStringLiteral("Г-Э")),
                                     t(QStringLiteral(" ")),
                                     t(QStringLiteral("Петров И.И.")),
                                     t(QStringLiteral("Сидорова А.А.")),
                                     n(1),
                                     n(study)});
        }
        // Each batch may still hold up to 499 rows, and these must reach the database before the
        // commit.
        protocol.flush();
        conclusion.flush();
        vrach.flush();
        napravlenie.flush();
        transaction.commit();
    }
    // The planner's statistics, as a database in use gathers them over time.
    QSqlQuery analyze(database.handle());
    if (!analyze.exec(QStringLiteral("ANALYZE")))
        throw DbError(analyze.lastError().text());
    // Elapsed milliseconds shown in seconds with one decimal, e.g. 2345 ms gives "2.3 s".
    return QStringLiteral("%1 patients, %2 protocols generated in %3 s")
        .arg(o.patients)
        .arg(o.protocols)
        .arg(timer.elapsed() / 1000.0, 0, 'f', 1);
}

// "Версия ОРНИ-415-07": the firmware version to work with when no relay is
// connected. OK is the only way out; Enter and Esc do nothing.
#pragma once

#include <QDialog>

#include <cstdint>

class QComboBox;
class QPushButton;

class CFirmwareDlg : public QDialog {
    Q_OBJECT
public:
    explicit CFirmwareDlg(QWidget *parent = nullptr);

    // Valid after the window ended with OK.
    int32_t chosenVersion() const { return m_nVersion; }

    QComboBox *versionList() const { return m_list; }
    QPushButton *okButton() const { return m_ok; }

public slots:
    void reject() override {}

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void onOk();

    QComboBox *m_list;
    QPushButton *m_ok;
    int32_t m_nVersion = 0;
};

inline constexpr char kFirmwareDlgCaption[] = "Версия ОРНИ-415-07";

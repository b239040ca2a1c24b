import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The account: sign-in with a password, a new account, or a QR code scanned on a phone.
ScrollView {
    id: account
    objectName: "account"
    contentWidth: availableWidth
    clip: true

    ColumnLayout {
        width: Math.min(account.availableWidth - 2 * Theme.margin, 720)
        x: Theme.margin
        spacing: Theme.spacing

        Item { implicitHeight: 4 }

        Card {
            heading: "Cantaro account"
            Layout.fillWidth: true

            Label {
                visible: appBridge.signedIn
                text: "You are signed in. AI coaching is available after practice rounds."
                color: Theme.text
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
            Button {
                visible: appBridge.signedIn
                text: "Sign out"
                implicitHeight: Theme.control
                onClicked: appBridge.logout()
            }

            GridLayout {
                objectName: "signInForm"
                visible: !appBridge.signedIn
                enabled: !appBridge.authenticationInProgress
                columns: 2
                columnSpacing: Theme.spacing
                Layout.fillWidth: true

                Label { text: "Email"; color: Theme.text }
                TextField {
                    implicitHeight: Theme.control
                    id: email
                    inputMethodHints: Qt.ImhEmailCharactersOnly
                    Layout.fillWidth: true
                }
                Label { text: "Password"; color: Theme.text }
                TextField {
                    implicitHeight: Theme.control
                    id: password
                    echoMode: TextInput.Password
                    Layout.fillWidth: true
                }
                Label { text: "Name (new account)"; color: Theme.text }
                TextField {
                    implicitHeight: Theme.control
                    id: newName
                    placeholderText: "Optional"
                    Layout.fillWidth: true
                }
            }
            RowLayout {
                visible: !appBridge.signedIn
                enabled: !appBridge.authenticationInProgress
                Button {
                    text: "Sign in"
                    highlighted: true
                    implicitHeight: Theme.control
                    onClicked: appBridge.login(email.text, password.text)
                }
                Button {
                    text: "Create account"
                    implicitHeight: Theme.control
                    onClicked: appBridge.registerAccount(email.text, password.text, newName.text)
                }
                Button {
                    text: "Sign in with a phone"
                    implicitHeight: Theme.control
                    onClicked: appBridge.startDeviceAuthentication()
                }
            }
            // A sign-in that gets no answer never holds the screen: it can be called off.
            RowLayout {
                objectName: "signInProgress"
                visible: appBridge.authenticationInProgress && !appBridge.deviceAuthenticationVisible
                spacing: Theme.spacing
                BusyIndicator {
                    running: parent.visible
                }
                Button {
                    objectName: "cancelSignIn"
                    text: "Cancel"
                    implicitHeight: Theme.control
                    onClicked: appBridge.cancelAuthentication()
                }
            }
            Label {
                objectName: "authenticationMessage"
                visible: appBridge.authenticationMessage.length > 0
                text: appBridge.authenticationMessage
                textFormat: Text.PlainText
                color: appBridge.authenticationError ? Theme.error : Theme.text
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }

        Card {
            objectName: "deviceSignIn"
            visible: appBridge.deviceAuthenticationVisible
            heading: "Scan to sign in"
            Layout.fillWidth: true

            RowLayout {
                spacing: 20
                Image {
                    visible: appBridge.deviceAuthenticationQrUrl.length > 0
                    source: appBridge.deviceAuthenticationQrUrl
                    sourceSize { width: 180; height: 180 }
                    Layout.preferredWidth: 180
                    Layout.preferredHeight: 180
                }
                ColumnLayout {
                    Label {
                        text: "Open " + appBridge.deviceAuthenticationUrl + " and enter"
                        textFormat: Text.PlainText
                        color: Theme.text
                        visible: appBridge.deviceAuthenticationUrl.length > 0
                    }
                    Label {
                        text: appBridge.deviceAuthenticationCode
                        textFormat: Text.PlainText
                        font.pixelSize: 28
                        font.bold: true
                        font.letterSpacing: 4
                        color: Theme.text
                    }
                    Button {
                        text: "Cancel"
                        implicitHeight: Theme.control
                        onClicked: appBridge.cancelDeviceAuthentication()
                    }
                }
            }
        }
    }
}

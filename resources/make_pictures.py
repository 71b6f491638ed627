#!/usr/bin/env python3
"""Writes the program's pictures as SVG files named by their resource numbers,
and the Qt resource list that bundles them. Run after changing a picture:
    python3 resources/make_pictures.py
The generated files are kept in the tree so the build needs no Python."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "pictures")
FONT = "font-family=\"DejaVu Sans, Arial, Helvetica, sans-serif\" font-weight=\"bold\""


def svg(w, h, body, title):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
            f'viewBox="0 0 {w} {h}">\n<title>{title}</title>\n'
            '<defs>\n'
            '<linearGradient id="shine" x1="0" y1="0" x2="0" y2="1">'
            '<stop offset="0" stop-color="#ffffff" stop-opacity="0.55"/>'
            '<stop offset="0.5" stop-color="#ffffff" stop-opacity="0.08"/>'
            '<stop offset="1" stop-color="#000000" stop-opacity="0.15"/></linearGradient>\n'
            '</defs>\n'
            f'{body}\n</svg>\n')


def lamp(core, rim, glow, title):
    body = (f'<circle cx="8" cy="8" r="7.4" fill="#3a3a3a"/>'
            f'<circle cx="8" cy="8" r="6.4" fill="{rim}"/>'
            f'<circle cx="8" cy="8" r="5.2" fill="{core}"/>'
            f'<ellipse cx="6.4" cy="5.6" rx="2.6" ry="1.8" fill="{glow}" opacity="0.8"/>')
    return svg(16, 16, body, title)


def plate(w, h, fill, edge, text, text_colour, title, size=12):
    body = (f'<rect x="0.5" y="0.5" width="{w-1}" height="{h-1}" rx="3" fill="{fill}" stroke="{edge}"/>'
            f'<rect x="1.5" y="1.5" width="{w-3}" height="{h-3}" rx="2" fill="url(#shine)"/>'
            f'<text x="{w/2}" y="{h/2 + size*0.36:.1f}" font-size="{size}" {FONT} '
            f'text-anchor="middle" fill="{text_colour}">{text}</text>')
    return svg(w, h, body, title)


def computer(x, screen, body_colour):
    return (f'<g transform="translate({x},0)">'
            f'<rect x="1" y="6" width="17" height="14" rx="1.5" fill="{body_colour}" stroke="#2b2b2b"/>'
            f'<rect x="3" y="8" width="13" height="10" fill="{screen}"/>'
            f'<rect x="3" y="8" width="13" height="4" fill="#ffffff" opacity="0.25"/>'
            f'<rect x="7.5" y="20" width="4" height="3" fill="#555"/>'
            f'<rect x="4" y="23" width="11" height="2" rx="1" fill="#555"/>'
            f'<rect x="0.5" y="28" width="18" height="8" rx="1" fill="{body_colour}" stroke="#2b2b2b"/>'
            f'<rect x="3" y="31" width="9" height="1.5" fill="#2b2b2b"/>'
            f'<circle cx="15" cy="32" r="1.3" fill="{screen}"/>'
            '</g>')


BLUE_SCREEN, BLUE_BODY = "#2f7fe0", "#a9c8ef"
GREY_SCREEN, GREY_BODY = "#8a8a8a", "#cfcfcf"


def link_state(left_on, right_on, title):
    left = computer(0, BLUE_SCREEN if left_on else GREY_SCREEN, BLUE_BODY if left_on else GREY_BODY)
    right = computer(21, BLUE_SCREEN if right_on else GREY_SCREEN, BLUE_BODY if right_on else GREY_BODY)
    wire = "#2f7fe0" if (left_on and right_on) else "#8a8a8a"
    body = left + right + f'<path d="M9.5 36 V39 H30.5 V36" fill="none" stroke="{wire}" stroke-width="1.5"/>'
    return svg(40, 40, body, title)


def database(extra, title):
    body = ('<path d="M2 3.5 V12.5 A5 2 0 0 0 12 12.5 V3.5" fill="#7fa7d6" stroke="#27466e"/>'
            '<ellipse cx="7" cy="3.5" rx="5" ry="2" fill="#b8d1ef" stroke="#27466e"/>'
            '<path d="M2 6.8 A5 2 0 0 0 12 6.8 M2 9.8 A5 2 0 0 0 12 9.8" fill="none" stroke="#27466e" stroke-width="0.7"/>'
            + extra)
    return svg(16, 16, body, title)


def tool_icon(body, title):
    return svg(32, 32, body, title)


MAGNIFIER = ('<circle cx="13" cy="13" r="8.5" fill="#e8f2ff" stroke="#1f3f6a" stroke-width="2.5"/>'
             '<path d="M19.5 19.5 L28.5 28.5" stroke="#1f3f6a" stroke-width="4.5" stroke-linecap="round"/>')


def motor():
    body = ('<rect x="6" y="8" width="26" height="20" rx="4" fill="#5b87b8" stroke="#1d3350"/>'
            + ''.join(f'<rect x="{9 + i*4}" y="8" width="1.6" height="20" fill="#3f6794"/>' for i in range(6))
            + '<rect x="32" y="14" width="6" height="8" fill="#9aa7b4" stroke="#1d3350"/>'
            '<rect x="38" y="16.5" width="6" height="3" fill="#c9d1d9" stroke="#1d3350" stroke-width="0.7"/>'
            '<rect x="2" y="12" width="4" height="12" rx="1" fill="#3f6794" stroke="#1d3350"/>'
            '<rect x="14" y="3" width="10" height="5" fill="#3f6794" stroke="#1d3350"/>'
            '<path d="M8 28 L4 34 H34 L30 28" fill="#6c7a88" stroke="#1d3350"/>'
            '<rect x="6" y="8" width="26" height="8" rx="4" fill="url(#shine)"/>')
    return svg(46, 36, body, "Электродвигатель")


def relay_device(x, y, scale):
    """Front panel of the relay: a grey box with a display, lamps and keys."""
    return (f'<g transform="translate({x},{y}) scale({scale})">'
            '<rect x="0" y="0" width="90" height="110" rx="6" fill="#d9dcd2" stroke="#3c3f38" stroke-width="2"/>'
            '<rect x="0" y="0" width="90" height="18" rx="6" fill="#1f4f8a"/>'
            f'<text x="45" y="13" font-size="10" {FONT} text-anchor="middle" fill="#ffffff">ОРНИ-415</text>'
            '<rect x="10" y="26" width="70" height="26" rx="2" fill="#14301a" stroke="#3c3f38"/>'
            f'<text x="45" y="44" font-size="13" font-family="DejaVu Sans Mono, monospace" '
            'text-anchor="middle" fill="#62ff6e">380 В</text>'
            '<circle cx="16" cy="64" r="4" fill="#2fe34a" stroke="#333"/>'
            '<circle cx="30" cy="64" r="4" fill="#2fe34a" stroke="#333"/>'
            '<circle cx="44" cy="64" r="4" fill="#ffb000" stroke="#333"/>'
            '<circle cx="58" cy="64" r="4" fill="#e21b1b" stroke="#333"/>'
            + ''.join(f'<rect x="{12 + i*18}" y="76" width="12" height="9" rx="2" fill="#5d6470" stroke="#333"/>'
                      for i in range(4))
            + ''.join(f'<circle cx="{12 + i*11}" cy="100" r="3.5" fill="#9aa" stroke="#333"/>' for i in range(7))
            + '</g>')


def pictures():
    p = {}
    p[128] = svg(32, 32,
                 '<rect x="1" y="1" width="30" height="30" rx="6" fill="#1f4f8a" stroke="#0d2a4d"/>'
                 '<rect x="2" y="2" width="28" height="14" rx="5" fill="url(#shine)"/>'
                 '<circle cx="16" cy="17" r="10" fill="#f4f6f0" stroke="#0d2a4d" stroke-width="1.5"/>'
                 f'<text x="16" y="22" font-size="13" {FONT} text-anchor="middle" fill="#1f4f8a">M</text>'
                 '<path d="M24 2 L19 12 H23 L20 20 L28 9 H24 L27 2 Z" fill="#ffc21a" stroke="#7a5200" stroke-width="0.6"/>',
                 "Панель Управления ОРНИ-415-07")
    p[133] = lamp("#1d5b25", "#143d19", "#3f7a46", "Лампа: выключена")
    p[134] = lamp("#3dff5a", "#1fb336", "#eaffea", "Лампа: включена")
    p[135] = plate(128, 20, "#4a2020", "#2a1010", "АВАРИЯ", "#7a4a4a", "АВАРИЯ: нет", 13)
    p[136] = plate(128, 20, "#e01010", "#7a0000", "АВАРИЯ", "#ffffff", "АВАРИЯ", 13)
    p[137] = link_state(True, True, "Связь: ответ получен")
    p[138] = link_state(False, False, "Связь: нет обмена")
    p[139] = link_state(True, False, "Связь: нет ответа")
    p[142] = svg(24, 24,
                 '<circle cx="12" cy="12" r="11" fill="#f7f7f2" stroke="#2b2b2b" stroke-width="1.6"/>'
                 + ''.join(f'<rect x="11.4" y="2.2" width="1.2" height="{2.6 if i % 3 == 0 else 1.6}" fill="#2b2b2b" '
                           f'transform="rotate({i*30} 12 12)"/>' for i in range(12))
                 + '<path d="M12 12 L12 5.5" stroke="#2b2b2b" stroke-width="1.8" stroke-linecap="round"/>'
                 '<path d="M12 12 L16.5 14.5" stroke="#2b2b2b" stroke-width="1.4" stroke-linecap="round"/>'
                 '<path d="M12 12 L8 17.5" stroke="#c01818" stroke-width="0.8"/>'
                 '<circle cx="12" cy="12" r="1.2" fill="#c01818"/>', "Часы")
    lock_body = ('<rect x="9" y="21" width="30" height="23" rx="3" fill="#e2a52a" stroke="#6b4a08" stroke-width="2"/>'
                 '<rect x="10" y="22" width="28" height="9" rx="2" fill="url(#shine)"/>'
                 '<circle cx="24" cy="31" r="3.2" fill="#6b4a08"/><rect x="22.6" y="32" width="2.8" height="7" fill="#6b4a08"/>')
    p[145] = svg(48, 48, '<path d="M14 22 V14 A10 10 0 0 1 34 14 V22" fill="none" stroke="#7c7f86" stroke-width="4.5"/>'
                 + lock_body, "Пароль установлен")
    p[146] = svg(48, 48, '<path d="M34 22 V11 A10 10 0 0 0 14 11 V14" fill="none" stroke="#7c7f86" '
                 'stroke-width="4.5" transform="translate(0,-3)"/>' + lock_body, "Пароль не установлен")
    p[147] = svg(48, 48,
                 '<rect x="3" y="18" width="14" height="12" rx="2" fill="#6d7b8c" stroke="#26313d" stroke-width="1.5"/>'
                 '<rect x="17" y="21" width="6" height="2" fill="#26313d"/><rect x="17" y="25" width="6" height="2" fill="#26313d"/>'
                 '<rect x="31" y="18" width="14" height="12" rx="2" fill="#6d7b8c" stroke="#26313d" stroke-width="1.5"/>'
                 '<rect x="25" y="20" width="6" height="8" fill="#c9d1d9" stroke="#26313d"/>'
                 '<path d="M3 24 C -4 24 0 40 10 40 H38 C48 40 52 24 45 24" fill="none" stroke="#2f7fe0" stroke-width="2.5"/>'
                 '<path d="M20 10 L28 10 M24 6 L28 10 L24 14" fill="none" stroke="#2fa04a" stroke-width="2"/>',
                 "Настройки связи")
    gear_teeth = ''.join(f'<rect x="13.5" y="1" width="5" height="7" rx="1" fill="#7c8794" stroke="#2b3138" '
                         f'transform="rotate({i*45} 16 16)"/>' for i in range(8))
    p[148] = svg(32, 32, gear_teeth + '<circle cx="16" cy="16" r="10" fill="#9aa5b1" stroke="#2b3138" stroke-width="1.5"/>'
                 '<circle cx="16" cy="16" r="4" fill="#f4f6f0" stroke="#2b3138" stroke-width="1.5"/>', "Системные настройки")
    p[149] = svg(32, 32,
                 '<path d="M16 2 C7 2 2 8.5 2 16 C2 24 8 30 15 30 C18 30 18 27 16.5 25.5 C15 24 16 21.5 19 21.5 H23 '
                 'C27.5 21.5 30 18.5 30 14.5 C30 7.5 24 2 16 2 Z" fill="#f0e2c0" stroke="#6b5427" stroke-width="1.5"/>'
                 '<circle cx="9" cy="14" r="2.6" fill="#e02020"/><circle cx="12" cy="8" r="2.6" fill="#f0c000"/>'
                 '<circle cx="19" cy="7" r="2.6" fill="#20a040"/><circle cx="24.5" cy="12" r="2.6" fill="#2060e0"/>'
                 '<circle cx="9.5" cy="21.5" r="2.6" fill="#8a2be2"/>', "Настройки интерфейса")
    p[151] = svg(48, 48,
                 '<circle cx="24" cy="24" r="21" fill="#3d8fe0" stroke="#173f6a" stroke-width="2"/>'
                 '<path d="M12 12 C16 10 20 13 19 17 C18 21 13 20 12 24 C11 28 15 31 14 36 C10 33 7 28 7 24 '
                 'C7 19 9 15 12 12 Z" fill="#4cb050"/>'
                 '<path d="M27 6 C31 8 30 12 33 13 C37 14 39 18 37 22 C35 26 30 23 28 27 C26 31 30 36 27 41 '
                 'C24 38 24 33 22 30 C20 26 24 22 23 18 C22 14 24 10 27 6 Z" fill="#4cb050"/>'
                 '<ellipse cx="24" cy="24" rx="21" ry="8" fill="none" stroke="#ffffff" stroke-opacity="0.5"/>'
                 '<ellipse cx="24" cy="24" rx="9" ry="21" fill="none" stroke="#ffffff" stroke-opacity="0.5"/>'
                 '<ellipse cx="17" cy="13" rx="9" ry="5" fill="#ffffff" opacity="0.3"/>', "Глобус")
    p[153] = tool_icon(MAGNIFIER + '<path d="M9 13 H17 M13 9 V17" stroke="#1f3f6a" stroke-width="2.2"/>',
                       "Увеличить / Уменьшить")
    arrow = '<path d="M22 6 L10 16 L22 26 Z" fill="#2f7fe0" stroke="#173f6a" stroke-width="1.5" stroke-linejoin="round"/>'
    p[154] = tool_icon(arrow + '<rect x="4" y="6" width="3" height="20" fill="#173f6a"/>', "Прокрутить влево")
    p[155] = tool_icon(f'<g transform="translate(32,0) scale(-1,1)">{arrow}'
                       '<rect x="4" y="6" width="3" height="20" fill="#173f6a"/></g>', "Прокрутить вправо")
    p[158] = tool_icon('<circle cx="16" cy="16" r="11" fill="#e01818" stroke="#6a0000" stroke-width="1.5"/>'
                       '<ellipse cx="13" cy="11" rx="6" ry="3.5" fill="#ffffff" opacity="0.45"/>', "Запись")
    p[159] = tool_icon('<rect x="7" y="6" width="7" height="20" rx="1.5" fill="#2f7fe0" stroke="#173f6a" stroke-width="1.5"/>'
                       '<rect x="18" y="6" width="7" height="20" rx="1.5" fill="#2f7fe0" stroke="#173f6a" stroke-width="1.5"/>',
                       "Пауза")
    p[160] = tool_icon('<rect x="6" y="6" width="20" height="20" rx="2" fill="#333a44" stroke="#111" stroke-width="1.5"/>'
                       '<rect x="7" y="7" width="18" height="8" fill="url(#shine)"/>', "Стоп")
    p[161] = svg(32, 32,
                 '<path d="M11 2.5 C12.8 2.5 13.5 3.6 13.5 5 V14 L14.2 12.6 C15.2 11.6 17.2 11.9 17.6 13.4 '
                 'C18.6 12.4 20.6 12.7 21 14.3 C22 13.4 24.3 13.8 24.5 15.6 V22 C24.5 26.5 21.5 29.5 17 29.5 H15 '
                 'C12.2 29.5 10.6 28.2 9.2 26.2 L4.6 19.6 C3.6 18.1 4.4 16.6 5.9 16.6 C6.9 16.6 7.6 17.2 8.5 18.2 '
                 'V5 C8.5 3.6 9.2 2.5 11 2.5 Z" fill="#ffffff" stroke="#000000" stroke-width="1.3"/>', "Рука")
    p[162] = svg(32, 32,
                 '<path d="M3 6 V24 A9 3.5 0 0 0 21 24 V6" fill="#7fa7d6" stroke="#27466e" stroke-width="1.3"/>'
                 '<ellipse cx="12" cy="6" rx="9" ry="3.5" fill="#b8d1ef" stroke="#27466e" stroke-width="1.3"/>'
                 '<path d="M3 12 A9 3.5 0 0 0 21 12 M3 18 A9 3.5 0 0 0 21 18" fill="none" stroke="#27466e"/>'
                 '<rect x="14" y="15" width="17" height="15" fill="#ffffff" stroke="#333" stroke-width="1.2"/>'
                 '<path d="M16 27 L20 21 L23 24 L29 17" fill="none" stroke="#e01818" stroke-width="1.8"/>',
                 "База данных ОРНИ-415-07")
    p[167] = tool_icon('<rect x="3" y="5" width="26" height="22" fill="#ffffff" stroke="#333" stroke-width="1.3"/>'
                       '<path d="M5 22 L10 14 L14 18 L19 9 L23 15 L27 11" fill="none" stroke="#2fa04a" stroke-width="1.8"/>'
                       '<path d="M3 30 H29 M3 28 V32 M29 28 V32 M6 30 L9 28 M6 30 L9 32 M26 30 L23 28 M26 30 L23 32" '
                       'stroke="#1f3f6a" stroke-width="1.2" fill="none"/>', "График целиком")
    p[168] = tool_icon('<rect x="5" y="5" width="16" height="16" fill="none" stroke="#333" stroke-width="1.3" '
                       'stroke-dasharray="2 2"/>' + MAGNIFIER.replace('#e8f2ff', '#e8f2ff" fill-opacity="0.5'),
                       "Увеличить выделенный участок")
    p[169] = tool_icon('<path d="M16 2 V30 M2 16 H30" stroke="#0000ff" stroke-width="1.5"/>'
                       '<circle cx="16" cy="16" r="6" fill="none" stroke="#0000ff" stroke-width="1.5"/>'
                       f'<text x="25" y="10" font-size="9" {FONT} text-anchor="middle" fill="#0000ff">i</text>',
                       "Информационный курсор")
    p[170] = svg(32, 32, MAGNIFIER.replace('#e8f2ff', '#ffffff') +
                 '<path d="M9 13 H17 M13 9 V17" stroke="#1f3f6a" stroke-width="2"/>', "Курсор увеличения")
    p[171] = plate(48, 20, "#20b838", "#0c5a18", "АПВ", "#ffffff", "АПВ", 11)
    p[172] = plate(48, 20, "#264a2b", "#142a17", "АПВ", "#5f7f63", "АПВ: нет", 11)
    p[173] = svg(211, 128,
                 '<rect width="211" height="128" fill="#eef1e6"/>'
                 '<rect width="211" height="128" fill="url(#shine)"/>'
                 + relay_device(10, 8, 1.0) +
                 f'<text x="155" y="42" font-size="17" {FONT} text-anchor="middle" fill="#1f4f8a">ОРНИ</text>'
                 f'<text x="155" y="64" font-size="15" {FONT} text-anchor="middle" fill="#1f4f8a">415-07</text>'
                 '<path d="M112 76 H200" stroke="#1f4f8a" stroke-width="2"/>'
                 f'<text x="155" y="96" font-size="10" {FONT} text-anchor="middle" fill="#3c3f38">защита</text>'
                 f'<text x="155" y="110" font-size="10" {FONT} text-anchor="middle" fill="#3c3f38">двигателей</text>',
                 "О программе")
    p[174] = svg(500, 190,
                 '<defs><linearGradient id="sky" x1="0" y1="0" x2="1" y2="1">'
                 '<stop offset="0" stop-color="#1f4f8a"/><stop offset="1" stop-color="#0b2447"/></linearGradient></defs>'
                 '<rect width="500" height="190" fill="url(#sky)"/>'
                 '<path d="M0 150 C120 120 260 185 500 130 V190 H0 Z" fill="#ffffff" opacity="0.08"/>'
                 + relay_device(24, 22, 1.3) +
                 f'<text x="330" y="74" font-size="40" {FONT} text-anchor="middle" fill="#ffffff">ОРНИ-415-07</text>'
                 '<path d="M185 90 H475" stroke="#ffc21a" stroke-width="3"/>'
                 f'<text x="330" y="120" font-size="19" {FONT} text-anchor="middle" fill="#dfe8f5">Панель управления</text>'
                 f'<text x="330" y="150" font-size="13" font-family="DejaVu Sans, Arial, sans-serif" '
                 'text-anchor="middle" fill="#b9c8dc">реле защиты электродвигателей</text>',
                 "Приветствие")
    p[175] = motor()
    p[176] = plate(34, 20, "#1f5fe0", "#0b2a6a", "ДУ", "#ffffff", "ДУ", 11)
    p[177] = plate(34, 20, "#243350", "#121a2a", "ДУ", "#56658a", "ДУ: нет", 11)
    p[178] = plate(84, 20, "#22a83a", "#0c5a18", "СТАРТ", "#ffffff", "СТАРТ", 12)
    p[179] = plate(84, 20, "#d41c1c", "#6a0000", "СТОП", "#ffffff", "СТОП", 12)
    p[188] = database('<circle cx="12" cy="12" r="3.8" fill="#22b33a" stroke="#0c5a18" stroke-width="0.7"/>'
                      '<path d="M12 9.6 V14.4 M9.6 12 H14.4" stroke="#ffffff" stroke-width="1.4"/>',
                      "Запись базы данных включена")
    p[189] = database('', "Запись базы данных отключена")
    p[190] = database('<path d="M12 7.6 L16 15.4 H8 Z" fill="#ff9800" stroke="#7a4000" stroke-width="0.7" '
                      'stroke-linejoin="round"/><path d="M12 10.2 V12.9 M12 13.8 V14.5" stroke="#000" stroke-width="1.1"/>',
                      "Запись базы данных невозможна")
    p[192] = svg(90, 20,
                 '<rect x="0.5" y="0.5" width="89" height="19" rx="3" fill="#fffbe0" stroke="#6b5427"/>'
                 '<path d="M6 3 H16 M6 17 H16 M7 3 C7 8 11 8 11 10 C11 12 7 12 7 17 M15 3 C15 8 11 8 11 10 '
                 'C11 12 15 12 15 17" fill="none" stroke="#6b5427" stroke-width="1.2"/>'
                 '<path d="M8.5 15.5 L11 12.5 L13.5 15.5 Z" fill="#e0a020"/>'
                 f'<text x="53" y="14" font-size="11" {FONT} text-anchor="middle" fill="#3c3f38">Ждите...</text>',
                 "Ждите")
    p[199] = plate(48, 20, "#5a3a1a", "#2e1d0c", "Вн.Вх.", "#8a6a4a", "Вн.Вх.: нет", 10)
    p[200] = plate(48, 20, "#ff8c00", "#7a3c00", "Вн.Вх.", "#ffffff", "Вн.Вх.", 10)
    p[201] = plate(84, 20, "#f0b400", "#7a5a00", "СБРОС АВАРИЙ", "#3a1a00", "СБРОС АВАРИЙ", 9)
    return p


def main():
    os.makedirs(OUT, exist_ok=True)
    pics = pictures()
    for n, text in pics.items():
        with open(os.path.join(OUT, f"{n}.svg"), "w", encoding="utf-8") as f:
            f.write(text)
    with open(os.path.join(HERE, "pictures.qrc"), "w", encoding="utf-8") as f:
        f.write('<!DOCTYPE RCC>\n<RCC version="1.0">\n<qresource prefix="/">\n')
        for n in sorted(pics):
            f.write(f'    <file>pictures/{n}.svg</file>\n')
        f.write('</qresource>\n</RCC>\n')


if __name__ == "__main__":
    main()

cmake_minimum_required(VERSION 3.25)
# Writes the parts of a one-sheet workbook from a tab-separated table into STAGING.
# Each line becomes a row of inline texts; a backslash before "n" stands for a line break.
file(REMOVE_RECURSE "${STAGING}")
file(READ "${TABLE}" content)
string(REPLACE "\r" "" content "${content}")

function(xml_text text out)
    string(REPLACE "&" "&amp;" text "${text}")
    string(REPLACE "<" "&lt;" text "${text}")
    string(REPLACE ">" "&gt;" text "${text}")
    string(REPLACE "\"" "&quot;" text "${text}")
    string(REPLACE "\\n" "&#10;" text "${text}")
    set(${out} "<c t=\"inlineStr\"><is><t xml:space=\"preserve\">${text}</t></is></c>" PARENT_SCOPE)
endfunction()

# Line by line without CMake lists, which would take semicolons and brackets in
# the texts for separators.
set(rows "")
while(NOT content STREQUAL "")
    string(FIND "${content}" "\n" end)
    if(end LESS 0)
        set(line "${content}")
        set(content "")
    else()
        string(SUBSTRING "${content}" 0 ${end} line)
        math(EXPR next "${end} + 1")
        string(SUBSTRING "${content}" ${next} -1 content)
    endif()
    if(line STREQUAL "")
        continue()
    endif()
    set(row "<row>")
    while(TRUE)
        string(FIND "${line}" "\t" tab)
        if(tab LESS 0)
            xml_text("${line}" cell)
            string(APPEND row "${cell}")
            break()
        endif()
        string(SUBSTRING "${line}" 0 ${tab} text)
        xml_text("${text}" cell)
        string(APPEND row "${cell}")
        math(EXPR next "${tab} + 1")
        string(SUBSTRING "${line}" ${next} -1 line)
    endwhile()
    string(APPEND rows "${row}</row>\n")
endwhile()

set(head "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n")
set(main "http://schemas.openxmlformats.org/spreadsheetml/2006/main")
set(relationships "http://schemas.openxmlformats.org/package/2006/relationships")
set(officeDocument "http://schemas.openxmlformats.org/officeDocument/2006/relationships")
set(contentType "application/vnd.openxmlformats-officedocument.spreadsheetml")

file(WRITE "${STAGING}/[Content_Types].xml" "${head}<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/xl/workbook.xml\" ContentType=\"${contentType}.sheet.main+xml\"/>"
    "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"${contentType}.worksheet+xml\"/>"
    "</Types>\n")
file(WRITE "${STAGING}/_rels/.rels" "${head}<Relationships xmlns=\"${relationships}\">"
    "<Relationship Id=\"rId1\" Type=\"${officeDocument}/officeDocument\" Target=\"xl/workbook.xml\"/>"
    "</Relationships>\n")
file(WRITE "${STAGING}/xl/workbook.xml" "${head}<workbook xmlns=\"${main}\" xmlns:r=\"${officeDocument}\">"
    "<sheets><sheet name=\"Language\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>\n")
file(WRITE "${STAGING}/xl/_rels/workbook.xml.rels" "${head}<Relationships xmlns=\"${relationships}\">"
    "<Relationship Id=\"rId1\" Type=\"${officeDocument}/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
    "</Relationships>\n")
file(WRITE "${STAGING}/xl/worksheets/sheet1.xml" "${head}<worksheet xmlns=\"${main}\"><sheetData>\n${rows}</sheetData></worksheet>\n")

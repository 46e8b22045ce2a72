// The message table of the error codes. Messages are kept here as UTF-8; the GBK form
// that GetErrorMessage hands out is produced once, on first use.
#include <iconv.h>

#include <cstddef>
#include <string>
#include <vector>

#include "api/error_codes.h"
#include "quarnix.h"

namespace {

struct ErrorEntry {
    int code;
    const char* message;
};

const ErrorEntry kErrorTable[] = {
    {-1, "未知的错误"},  // unknown error
    {-11, "无效的参数"},  // invalid argument
    {-12, "参数不能为空"},  // argument must not be null
    {-13, "内存不足"},  // out of memory
    {-14, "文件不存在"},  // file does not exist
    {-15, "打开文件失败"},  // opening a file failed
    {-16, "错误的文件格式"},  // wrong file format
    {-17, "文件写操作失败"},  // writing a file failed
    {-18, "文件读操作失败"},  // reading a file failed
    {-19, "文件定位操作失败"},  // seeking in a file failed
    {-20, "拷贝文件失败"},  // copying a file failed
    {-21, "删除文件失败"},  // deleting a file failed
    {-22, "重命名文件失败"},  // renaming a file failed
    {-23, "获取文件大小失败"},  // getting a file's size failed
    {-24, "该路径不是文件夹路径"},  // the path is not a directory
    {-25, "OS的init错误"},  // platform layer: initialisation failed
    {-26, "OS的attach错误"},  // platform layer: attach failed
    {-27, "OS的destroy错误"},  // platform layer: destroy failed
    {-28, "OS的detach错误"},  // platform layer: detach failed
    {-29, "指针为空"},  // null pointer
    {-30, "删除文件夹失败"},  // deleting a directory failed
    {-31, "创建文件夹失败"},  // creating a directory failed
    {-32, "Xapian异常"},  // exception from the search library
    {-33, "文件操作异常"},  // file operation exception
    {-101, "读取quarn.ini文件失败"},  // reading the settings file failed
    {-102, "quarnix.ini中没有定义有效的table"},  // the settings file defines no valid table
    {-121, "读取table定义文件失败"},  // reading the table definition file failed
    {-122, "没有在table中定义有效的name值"},  // no valid name defined for the table
    {-123, "没有在table中定义有效的field值"},  // no valid field defined for the table
    {-124, "没有在table中定义有效的返回值"},  // no valid return field defined for the table
    {-125, "主键不允许分词"},  // the primary key may not be word-segmented
    {-126, "分词字段必须同时是索引字段"},  // a word-segmented field must also be an index field
    {-127, "存在相似的字段"},  // a similar field exists
    {-141, "读取operationRecord.ini文件错误"},  // reading operationRecord.ini failed
    {-142, "写入operationRecord.ini文件错误"},  // writing operationRecord.ini failed
    {-161, "task序列化时传入的最大值太小"},  // limit given to task serialisation too small
    {-162, "task反序列化时传入的最大值太小"},  // limit given to task deserialisation too small
    {-163, "task队列为空"},  // task queue is empty
    {-164, "获取task失败"},  // getting tasks failed
    {-165, "无效的task"},  // invalid task
    {-201, "后台线程还没有初始化完整"},  // background thread not fully initialised
    {-202, "不等待方式进行索引操作，被忽略"},  // operation in no-wait mode ignored
    {-203, "历史记录文件格式不正确"},  // history record file format incorrect
    {-204, "读记录文件错误"},  // reading the record file failed
    {-205, "写记录文件错误"},  // writing the record file failed
    {-206, "query的格式不正确"},  // query format incorrect
    {-207, "top值必须大于零"},  // top must be greater than zero
    {-208, "范围字段不能为空"},  // range field must not be empty
    {-209, "排序字段不能为空"},  // sort field must not be empty
    {-210, "范围字段，起始值不能大于终止值"},  // range field: begin greater than end
    {-211, "在需要字母和数字的字段使用了非法字符"},  // illegal character in a field that allows only letters and digits
    {-212, "不存在相应的帐号"},  // no such account
    {-213, "存在相应的帐号"},  // the account already exists
    {-214, "搜索条件必须在索引字段或者主键字段进行"},  // search conditions must be on index or primary-key fields
    {-215, "主键字段值为空"},  // primary-key field value is empty
    {-216, "数据错误"},  // data error
    {-217, "没有足够的空间"},  // not enough disk space
    {-301, "分词系统还没被初始化"},  // word segmentation not initialised
    {-302, "分词系统已经被初始化"},  // word segmentation already initialised
    {-303, "分词系统加载词典发生错误"},  // word segmentation failed to load its dictionary
    {-501, "域已定义"},  // field already defined
    {-502, "索引域已定义"},  // index field already defined
    {-503, "分词域已定义"},  // segmented field already defined
    {-504, "排序域已定义"},  // sort field already defined
    {-505, "检索范围域已定义"},  // range field already defined
    {-551, "配置文件中不存在相应域定义"},  // no such field definition in the configuration
    {-552, "配置文件中不存在相应索引域定义"},  // no such index-field definition
    {-553, "配置文件中不存在相应分词域定义"},  // no such segmented-field definition
    {-554, "配置文件中不存在相应排序域定义"},  // no such sort-field definition
    {-555, "配置文件中不存在相应检索范围域定义"},  // no such range-field definition
    {-556, "配置文件中不存在相应返回域定义"},  // no such return-field definition
    {-557, "配置文件中不存在相应主键域定义"},  // no such primary-key definition
    {-601, "添加域定义错误"},  // adding a field definition failed
    {-602, "添加索引域定义错误"},  // adding an index-field definition failed
    {-603, "添加分词域定义错误"},  // adding a segmented-field definition failed
    {-604, "添加排序域定义错误"},  // adding a sort-field definition failed
    {-605, "添加范围域定义错误"},  // adding a range-field definition failed
    {-651, "找到了相应对象"},  // object found (already present)
    {-652, "找不到相应对象"},  // object not found
    {-801, "不存在相对应的表"},  // no such table
    {-901, "数据文件初始化失败"},  // data file initialisation failed
    {-902, "数据文件UnInit失败"},  // data file unInit failed
    {-903, "数据文件ReInit失败"},  // data file reInit failed
    {-904, "数据文件句柄为空"},  // data file handle is null
    {-905, "数据文件格式错误"},  // data file format error
    {-906, "写数据文件发生错误"},  // writing the data file failed
    {-907, "读数据文件发生错误"},  // reading the data file failed
    {-908, "操作数据文件发生错误"},  // operating on the data file failed
    {-909, "不需要备份索引文件"},  // no need to back up the index
    {-910, "没有达到merge的标准"},  // merge threshold not met
    {-1001, "未初始化完毕"},  // initialisation not complete
    {-1002, "版本文件未初始化成功"},  // version file not initialised
    {-1003, "读取版本文件失败"},  // reading the version file failed
    {-1004, "初始化数据库失败"},  // initialising the database failed
    {-1101, "布尔查询不支持的布尔操作符"},  // boolean operator not supported
    {-1102, "查询域名存在，但域值为空"},  // query field name given but value empty
    {-1103, "查询域值存在，但域名为空"},  // query field value given but name empty
};

constexpr size_t kErrorCount = sizeof(kErrorTable) / sizeof(kErrorTable[0]);
static_assert(kErrorCount == 97, "the message table has 97 entries");

int findEntry(int code) {
    for (size_t i = 0; i < kErrorCount; ++i) {
        if (kErrorTable[i].code == code) return static_cast<int>(i);
    }
    return -1;
}

std::string utf8ToGbk(const char* text) {
    std::string out;
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return out;
    std::string in(text);
    std::vector<char> buffer(in.size() * 2 + 4);
    char* inPtr = &in[0];
    size_t inLeft = in.size();
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) {
        out.assign(buffer.data(), buffer.size() - outLeft);
    }
    iconv_close(cd);
    return out;
}

// Built once under the function-local static's own guard, so concurrent first calls
// are safe; the strings live until the library is unloaded.
const std::vector<std::string>& gbkMessages() {
    static const std::vector<std::string> messages = [] {
        std::vector<std::string> result;
        result.reserve(kErrorCount);
        for (const ErrorEntry& entry : kErrorTable) result.push_back(utf8ToGbk(entry.message));
        return result;
    }();
    return messages;
}

}  // namespace

const char* errorText(int code) {
    int index = findEntry(code);
    return index < 0 ? "" : kErrorTable[index].message;
}

extern "C" const char* GetErrorMessage(int code) {
    int index = findEntry(code);
    return index < 0 ? nullptr : gbkMessages()[index].c_str();
}

extern "C" const char* GetErrorMessageUtf8(int code) {
    int index = findEntry(code);
    return index < 0 ? nullptr : kErrorTable[index].message;
}
